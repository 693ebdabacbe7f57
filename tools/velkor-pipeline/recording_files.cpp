/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include "recording_files.h"

#include <gst/gst.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace velkor::main_job {

namespace {

// Writes all of data at offset, or from the current file position for a
// negative offset; errno on failure.
bool write_all(int fd, const guint8 *data, size_t size, int64_t offset) {
  while (size > 0) {
    const ssize_t n = offset < 0 ? ::write(fd, data, size) : ::pwrite(fd, data, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
    if (offset >= 0) offset += n;
  }
  return true;
}

uint32_t be32(const guint8 *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

GError *file_error(int err, int code, const std::string &what, const std::string &path) {
  // EFBIG: the process's file size limit, which stands for a full disk here.
  if (err == ENOSPC || err == EDQUOT || err == EFBIG) code = GST_RESOURCE_ERROR_NO_SPACE_LEFT;
  return g_error_new(GST_RESOURCE_ERROR, code, "Could not %s \"%s\": %s.", what.c_str(),
                     path.c_str(), g_strerror(err));
}

// A frame of an earlier run is never replaced.
int rename_new(const std::string &tmp, const std::string &path) {
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a second link fails the same way.
  if (::link(tmp.c_str(), path.c_str()) != 0) return errno;
  ::unlink(tmp.c_str());
  return 0;
}

// ---- FrameFiles ----

FrameFiles::FrameFiles(std::string dir, unsigned sync_every)
    : dir_(std::move(dir)), sync_every_(std::max(1u, sync_every)) {
  dir_fd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

FrameFiles::~FrameFiles() {
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

std::string FrameFiles::name(uint64_t index) const {
  gchar *base = g_strdup_printf("frame-%05" G_GUINT64_FORMAT ".jpg", index);
  std::string path = dir_ + "/" + base;
  g_free(base);
  return path;
}

bool FrameFiles::write(const guint8 *data, size_t size, GError **error) {
  const uint64_t index = frames_.get();
  const std::string path = name(index);
  const std::string tmp = path + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = file_error(errno, GST_RESOURCE_ERROR_OPEN_WRITE, "create", tmp);
    return false;
  }
  // The data is on the disk before the name: a power cut leaves the old name
  // or the whole new file, never a short file under the new name.
  bool ok = write_all(fd, data, size, -1) && ::fdatasync(fd) == 0;
  int err = errno;
  if (::close(fd) != 0 && ok) ok = false, err = errno;
  if (ok && (err = rename_new(tmp, path)) != 0) ok = false;
  if (!ok) {
    ::unlink(tmp.c_str());
    *error = file_error(err, GST_RESOURCE_ERROR_WRITE, "write", path);
    return false;
  }
  frames_.set(index + 1);
  bytes_.add(size);
  if ((index + 1) % sync_every_ == 0 && dir_fd_ >= 0) ::fsync(dir_fd_);
  return true;
}

void FrameFiles::finish() {
  if (dir_fd_ >= 0) ::fsync(dir_fd_);
}

// ---- FragmentedFile ----

FragmentedFile::FragmentedFile(std::string path) : path_(std::move(path)) {}

FragmentedFile::~FragmentedFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool FragmentedFile::fail(int err, const char *what, GError **error) {
  failed_ = true;
  if (fd_ >= 0) {
    // What follows the last complete fragment is a fragment cut short; its
    // space is better given back to the full disk.
    if (::ftruncate(fd_, static_cast<off_t>(committed_)) == 0) size_.set(committed_);
    ::fsync(fd_);
    ::close(fd_);
    fd_ = -1;
    // Without a complete fragment the file holds nothing that plays.
    if (committed_ == 0) ::unlink(path_.c_str());
  }
  *error = file_error(err, GST_RESOURCE_ERROR_WRITE, what, path_);
  return false;
}

bool FragmentedFile::open_file(GError **error) {
  // O_EXCL: the file of an earlier run is never overwritten.
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    failed_ = true;
    *error = file_error(errno, GST_RESOURCE_ERROR_OPEN_WRITE, "create", path_);
    return false;
  }
  holding_ = false;
  if (!write_all(fd_, held_.data(), held_.size(), 0)) return fail(errno, "write", error);
  held_.clear();
  held_.shrink_to_fit();
  return true;
}

bool FragmentedFile::flush(GError **error) {
  if (holding_ && !open_file(error)) return false;
  if (::fsync(fd_) != 0) return fail(errno, "write", error);
  return true;
}

bool FragmentedFile::put(const guint8 *data, size_t size, uint64_t at, GError **error) {
  if (holding_) {
    if (held_.size() < at + size) held_.resize(at + size);
    std::copy(data, data + size, held_.begin() + static_cast<ptrdiff_t>(at));
    return true;
  }
  if (!write_all(fd_, data, size, static_cast<int64_t>(at))) return fail(errno, "write", error);
  return true;
}

unsigned FragmentedFile::scan(const guint8 *data, size_t size, uint64_t *end) {
  unsigned ended = 0;
  uint64_t at = pos_;
  while (size > 0) {
    if (box_left_ == 0 && !box_open_ended_) {
      // A box header: 32-bit size and type, and a 64-bit size after them when
      // the first is 1 (ISO/IEC 14496-12, 4.2).
      const size_t need = header_len_ >= 4 && be32(header_) == 1 ? 16 : 8;
      const size_t take = std::min(need - header_len_, size);
      std::memcpy(header_ + header_len_, data, take);
      header_len_ += take, data += take, size -= take, at += take;
      if (header_len_ < 8 || (be32(header_) == 1 && header_len_ < 16)) continue;
      const uint32_t size32 = be32(header_);
      const uint64_t box =
          size32 == 1 ? uint64_t(be32(header_ + 8)) << 32 | be32(header_ + 12) : size32;
      box_is_mdat_ = std::memcmp(header_ + 4, "mdat", 4) == 0;
      box_open_ended_ = size32 == 0;  // runs to the end of the file
      box_left_ = box > header_len_ ? box - header_len_ : 0;
      header_len_ = 0;
      if (box_left_ > 0 || box_open_ended_) continue;
    } else {
      const size_t take = box_open_ended_ ? size : size_t(std::min<uint64_t>(box_left_, size));
      data += take, size -= take, at += take;
      if (!box_open_ended_) box_left_ -= take;
      if (box_left_ > 0 || box_open_ended_) continue;
    }
    if (box_is_mdat_) ended++, *end = at;
  }
  return ended;
}

bool FragmentedFile::write(const guint8 *data, size_t size, GError **error) {
  if (failed_) return false;
  if (!put(data, size, pos_, error)) return false;
  uint64_t fragment_end = 0;
  const unsigned fragments_done = appending_ ? scan(data, size, &fragment_end) : 0;
  pos_ += size;
  size_.set(std::max<uint64_t>(size_.get(), pos_));
  if (fragments_done > 0) {
    if (!flush(error)) return false;
    committed_ = fragment_end;
    fragments_.add(fragments_done);
  }
  return true;
}

void FragmentedFile::seek(uint64_t offset) {
  if (offset == pos_) return;
  appending_ = false;
  pos_ = offset;
}

bool FragmentedFile::finish(GError **error) {
  if (failed_) return false;
  if (size_.get() == 0) return true;
  if (!flush(error)) return false;
  committed_ = size_.get();
  ::close(fd_);
  fd_ = -1;
  failed_ = true;  // closed: nothing more goes in
  return true;
}

}  // namespace velkor::main_job
