/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The main job's output files, written so that a stop at any moment (a
// crash, kill -9, a power cut, a full disk) leaves only complete files behind:
// JPEG frames that appear under their name only once whole and on disk, and a
// fragmented MP4 file that is flushed to the disk at the end of each fragment.
#pragma once

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/shared_value.h"

namespace velkor::main_job {

using Counter = tools::Shared<uint64_t>;

// One file a frame, dir/frame-00000.jpg on.  Each frame is written to
// NAME.tmp, flushed to the disk and renamed to NAME; the directory is flushed
// every sync_every frames and at finish().
class FrameFiles {
 public:
  FrameFiles(std::string dir, unsigned sync_every);
  ~FrameFiles();
  FrameFiles(const FrameFiles &) = delete;
  FrameFiles &operator=(const FrameFiles &) = delete;

  // false, with a GST_RESOURCE_ERROR naming the file, when the frame could
  // not be written; no file of that name is left then.
  bool write(const guint8 *data, size_t size, GError **error);
  void finish();

  std::string name(uint64_t index) const;
  uint64_t frames() const { return frames_.get(); }
  uint64_t bytes() const { return bytes_.get(); }

 private:
  std::string dir_;
  unsigned sync_every_;
  int dir_fd_ = -1;
  Counter frames_, bytes_;
};

// An ISO/IEC 14496-12 file that a muxer writes as a fragmented file (ftyp,
// moov, then moof + mdat pairs): the bytes go to the file as they come, and
// at the end of every mdat the file is flushed to the disk.  The header is
// held back until the first fragment is complete, so the file exists only
// once it has a frame to play.  A write error truncates the file to its last
// complete fragment and fails every later write.
class FragmentedFile {
 public:
  explicit FragmentedFile(std::string path);
  ~FragmentedFile();
  FragmentedFile(const FragmentedFile &) = delete;
  FragmentedFile &operator=(const FragmentedFile &) = delete;

  // Writes at the current position and moves it on.
  bool write(const guint8 *data, size_t size, GError **error);
  // Moves the position (the muxer rewrites its header at the end).
  void seek(uint64_t offset);
  // Writes what is held back, flushes and closes.
  bool finish(GError **error);

  const std::string &path() const { return path_; }
  uint64_t bytes() const { return size_.get(); }
  uint64_t fragments() const { return fragments_.get(); }

 private:
  bool put(const guint8 *data, size_t size, uint64_t at, GError **error);
  bool open_file(GError **error);
  bool flush(GError **error);
  bool fail(int err, const char *what, GError **error);
  // Follows the top-level boxes of the bytes just written; the number of
  // mdat boxes that ended among them, with *end the last one's end offset.
  unsigned scan(const guint8 *data, size_t size, uint64_t *end);

  std::string path_;
  int fd_ = -1;
  bool holding_ = true;  // header not yet in the file
  std::vector<guint8> held_;
  uint64_t pos_ = 0;
  bool appending_ = true;  // no seek back yet: the box scan holds
  bool failed_ = false;
  uint64_t committed_ = 0;  // end of the last complete fragment in the file
  // The box scan: header bytes of the box being read, bytes left of the box.
  guint8 header_[16] = {};
  size_t header_len_ = 0;
  uint64_t box_left_ = 0;
  bool box_is_mdat_ = false;
  bool box_open_ended_ = false;
  Counter size_, fragments_;
};

// Gives tmp the name path unless a file of that name exists; 0, or the errno
// (EEXIST when the name is taken).
int rename_new(const std::string &tmp, const std::string &path);

// A GError of GST_RESOURCE_ERROR for errno err on path: NO_SPACE_LEFT for a
// full disk or a file size limit, else code.
GError *file_error(int err, int code, const std::string &what, const std::string &path);

}  // namespace velkor::main_job
