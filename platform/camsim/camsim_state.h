/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Internal state of the simulated camera driver, shared by its units.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camsim/camsim.h"

namespace camsim {

struct StreamConfig {
  uint32_t rotation = 0;
  int32_t width = 1920;
  int32_t height = 1080;
};

struct Overlay {
  uint32_t size = 0;    // data size N; the region is N + 32 bytes
  uint32_t extent = 0;  // page-rounded space reserved at the handle
};

// A node descriptor handed out, and the flags it was opened with.
struct Descriptor {
  std::string node;
  int flags = 0;
};

// Frame format of a capture descriptor (see the capture path in camsim.h).
struct Capture {
  uint32_t format = CAMSIM_FORMAT_UYVY;
  int32_t width = 0;  // 0: the node's stream size at the first read
  int32_t height = 0;
  uint64_t frame = 0;  // number of the next frame
  // The frame clock (CAMSIM_REQ_CAPTURE_INTERVAL): 0 reads unpaced, each read
  // taking the next frame at once.  start_ns is the CLOCK_MONOTONIC time of
  // frame 0, -1 until the first read starts the stream.
  int64_t interval_ns = 0;
  int64_t start_ns = -1;
  CamsimCaptureInfo last{};  // the frame the latest read delivered
  bool delivered = false;
  // The descriptor's picture while a frame is painted; its own lock, so that
  // the driver's lock is not held meanwhile.
  std::shared_ptr<struct Canvas> canvas;
};

struct Fault {
  int err = 0;   // errno of the refusal, 0: none
  int nth = 0;   // > 0: refuse only that request from now on
  int seen = 0;  // requests counted since the nth fault was set
};

struct State {
  std::recursive_mutex lock;
  std::map<std::string, bool> present;
  std::map<std::string, StreamConfig> config;
  std::map<std::string, int> opens;
  std::map<std::string, int> open_flags;  // of each node's latest open
  std::map<int, Descriptor> descriptors;
  std::map<int, Capture> captures;  // capture format of a descriptor, once set or read
  std::map<std::string, std::string> redirects;
  std::map<unsigned long, Fault> faults;
  int mmap_err = 0;
  // camsim_fail_read: reads to pass first, then reads to fail (< 0: all).
  int read_err = 0;
  int read_pass = 0;
  int read_fail = 0;
  // camsim_block_reads: frames to deliver before reads stall, < 0: none.
  int block_after = -1;
  int munmap_err = 0;
  int32_t driver_type = 1;
  int32_t availability = 0;
  // The latest requests (at most CAMSIM_LOG_ENTRIES, so that a long run stays
  // flat in memory), and the count of every code since the log was cleared.
  std::deque<CamsimRequest> log;
  std::map<unsigned long, int> request_counts;

  int memfd = -1;  // backing of all overlay memory
  uint32_t next_handle = 0;
  std::map<uint32_t, Overlay> overlays;
  std::map<uintptr_t, size_t> mappings;

  // Step faults and the driver's overlay memory (camsim_fail_step,
  // camsim_set_overlay_memory).
  int steps = 0;
  int step_fail_nth = 0;
  int step_err = 0;
  bool step_failed = false;
  CamsimStep failed_step{};
  uint64_t overlay_memory = 0;  // 0: only the handle space limits it

  int mask_limit = 16;
  std::map<int32_t, CamsimMask> masks;
  std::map<int, std::vector<uint8_t>> palette;
};

State &state();

// The node and open flags of a node descriptor; false for any other descriptor.
bool node_of(int fd, Descriptor *d);

// Reads bytes of overlay memory at an absolute offset of the backing.
bool read_backing(uint64_t offset, void *buf, size_t len);

// A region of overlay memory as the picture reads it: the 32-byte header of
// little-endian words (left, top, horizontal and vertical extent, at offset 24
// the content kind) and the data.
struct OverlayRegion {
  uint32_t size = 0;
  uint8_t header[32];
  std::vector<uint8_t> data;

  int32_t word(int offset) const {
    return int32_t(uint32_t(header[offset]) | uint32_t(header[offset + 1]) << 8 |
                   uint32_t(header[offset + 2]) << 16 | uint32_t(header[offset + 3]) << 24);
  }
};

// What the picture's layers show, copied out of the driver's state under its
// lock, so that frames are painted without holding it.
struct Layers {
  std::vector<OverlayRegion> overlays;
  std::vector<CamsimMask> masks;
  std::vector<std::vector<uint8_t>> mask_entries;  // palette entry of each mask
};

// A frame being painted: the layers copied from the driver, the RGB picture.
struct Canvas {
  std::mutex lock;
  Layers layers;
  std::vector<uint8_t> rgb;
};

// Copies the overlays and masks the driver holds; called with the lock held.
void take_overlays(State &s, Layers *out);
void take_masks(State &s, Layers *out);

// Picture layers: each paints onto an RGB picture of width x height (3 bytes a
// pixel, rows top to bottom) what the layers hold.
void paint_overlays(const Layers &l, uint8_t *rgb, int width, int height);
void paint_masks(const Layers &l, uint8_t *rgb, int width, int height);
// The whole picture of frame number frame: test picture, overlays, masks.
void paint_picture(const Layers &l, uint8_t *rgb, int width, int height, uint64_t frame);

// Takes the next read fault (camsim_fail_read): errno to answer, or 0 for a
// read that goes through.  Called with the state lock held.
int take_read_fault(State &s);

// The capture format request on a descriptor of node (camsim_capture.cpp): 0,
// or a negative error code as the other answers give.
int capture_format_request(State &s, int fd, const std::string &node, const void *record);
// The frame interval request and the query of the latest frame's record.
int capture_interval_request(State &s, int fd, const std::string &node, const void *record);
int capture_info_request(State &s, int fd, const std::string &node, void *record);
// The descriptor that stands for a capture node: one that polls readable
// while a frame is ready.  -1 with errno set on failure.
int capture_node_fd(int flags);
// Lifts a stall of the capture reads (camsim_reset).
void capture_lift_stall(State &s);
// Whether the node is one of the capture nodes.
bool is_capture_node(const std::string &node);

}  // namespace camsim
