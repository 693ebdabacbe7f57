// Internal state of the simulated camera driver, shared by its units.
#pragma once

#include <cstdint>
#include <map>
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
  int munmap_err = 0;
  int32_t driver_type = 1;
  int32_t availability = 0;
  std::vector<CamsimRequest> log;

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

// Picture layers: each paints onto an RGB picture of width x height (3 bytes a
// pixel, rows top to bottom) what the driver holds for it.  Called with the
// state lock held.
void paint_overlays(State &s, uint8_t *rgb, int width, int height);
void paint_masks(State &s, uint8_t *rgb, int width, int height);
// The whole picture of frame number frame: test picture, overlays, masks.
void paint_picture(State &s, uint8_t *rgb, int width, int height, uint64_t frame);

// The capture format request on a descriptor of node (camsim_capture.cpp): 0,
// or a negative error code as the other answers give.
int capture_format_request(State &s, int fd, const std::string &node, const void *record);

}  // namespace camsim
