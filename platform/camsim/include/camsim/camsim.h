/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Simulated camera driver.
 *
 * The library opens the camera's device nodes ("/dev/camquad", "/dev/cam0" to
 * "/dev/cam7", "/dev/jpegQ", "/dev/jpeg0" to "/dev/jpeg7") and sends them
 * ioctl requests, and maps overlay memory with mmap, as it does on the camera.
 * This simulator interposes open, close, ioctl, mmap and munmap (and fopen, for
 * path redirects): calls on those paths and on the descriptors it handed out are
 * answered here, every other path and descriptor goes to the system unchanged.
 * A test program links libvelkor-camsim before the library; any other program
 * runs with LD_PRELOAD=libvelkor-camsim.so.
 *
 * It answers as the kernel does: a refused request gives -1 with errno set
 * (a negative driver type or availability answer -e set below is such a
 * refusal, with errno e).  Requests that change what the driver holds (overlay
 * allocation and release, palette entries, adding, modifying and removing
 * masks) through a descriptor not opened for writing are refused with EBADF;
 * mmap of a descriptor not opened for reading, or a shared writable mmap of
 * one not opened for writing, fails with EACCES.
 *
 * The functions below are its control API: set the driver up, inject faults and
 * inspect what was sent and written.  All are thread-safe.
 *
 * The driver is one device for every process that names it in the
 * environment variable CAMSIM_DEVICE (default "camsim"), as the camera's
 * driver is one device for every program on the camera: what one process
 * sets up, injects or puts into the driver, every other one sees.  What a
 * function below says is "of this process" (the request log and counts, open
 * counts, descriptors, mappings, redirects) stays the calling process's own. */
#ifndef VELKOR_CAMSIM_H
#define VELKOR_CAMSIM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The driver's request codes, in the MIPS ioctl encoding of the camera (bits
 * 0-7 number, 8-15 type '*', 16-28 size, 29-31 direction: 1 none, 2 read,
 * 4 write): the driver's ABI, written out literally.  On the camera the driver
 * has a header of its own; the simulator keeps its own spelling here, apart
 * from the library's (velkordriver.h) and the plugin's capture path's
 * (gstvelkorcapturedriver.h), so that a wrong code in either reaches no
 * handler and fails the tests.  The simulator and the tests name
 * the codes by these macros only. */
#define CAMSIM_REQ_DRIVER_TYPE 0x20002A03UL
#define CAMSIM_REQ_STREAM_CONFIG 0x41B82A14UL
#define CAMSIM_REQ_AVAILABILITY 0x20002A92UL
#define CAMSIM_REQ_OVERLAY_ALLOC 0x80042AA0UL
#define CAMSIM_REQ_OVERLAY_RELEASE 0x80202AA1UL
#define CAMSIM_REQ_SET_PALETTE_ENTRY 0x80092AA2UL
#define CAMSIM_REQ_ADD_GLOBAL_MASK 0x20002AA7UL
#define CAMSIM_REQ_MODIFY_GLOBAL_MASK 0x80182AA8UL
#define CAMSIM_REQ_REMOVE_GLOBAL_MASK 0x20002AA9UL
#define CAMSIM_REQ_REMOVE_ALL_GLOBAL_MASKS 0x20002AACUL

/* Back to the start state, for every process on the device: every node
 * present, stream configuration of every node rotation 0 and 1920x1080,
 * driver type 1, availability answer 0, no faults, no overlays, no masks (at
 * most 16), empty palette; and in this process an empty request log and no
 * redirects.  Descriptors still open stay valid. */
void camsim_reset(void);

/* Node presence: a missing node fails open with ENOENT. */
void camsim_set_node_present(const char *node, int present);
/* Stream configuration that the stream configuration request reports. */
void camsim_set_stream_config(const char *node, uint32_t rotation, int32_t width, int32_t height);
/* Answer of the driver type request; -e refuses it with errno e. */
void camsim_set_driver_type(int32_t type);
/* Answer of the availability request (0: the stream can be taken; -e refuses
 * it with errno e). */
void camsim_set_availability(int32_t result);
/* Mask numbers the driver has (at most 64). */
void camsim_set_mask_limit(int count);

/* Fault injection.  camsim_fail_request refuses every later request with the
 * code (result -1, errno err); err 0 lifts it.  camsim_fail_request_nth
 * refuses only the nth request with that code from now on (1 = the next). */
void camsim_fail_request(unsigned long code, int err);
void camsim_fail_request_nth(unsigned long code, int nth, int err);
/* Refuses every mmap of overlay memory (errno err); 0 lifts it. */
void camsim_fail_mmap(int err);
/* munmap of overlay memory still unmaps but answers -1 with errno err; 0 lifts it. */
void camsim_fail_munmap(int err);

/* Redirects opens and fopens of path from to path to (NULL to remove), in
 * this process. */
void camsim_redirect_path(const char *from, const char *to);

/* What the library sent. */
typedef struct {
  char node[16];      /* node the descriptor was opened on */
  unsigned long code; /* request code */
  uintptr_t arg;      /* third argument as passed */
  uint8_t data[440];  /* for requests that take an address: the record, as
                         read (write requests) or as filled (read requests) */
  uint32_t data_len;
  int result;     /* as ioctl gave it */
  int open_flags; /* flags the descriptor was opened with */
} CamsimRequest;

/* The request log holds the latest CAMSIM_LOG_ENTRIES requests of this
 * process since it was cleared: older ones drop out, so that a long run stays
 * flat in memory. */
#define CAMSIM_LOG_ENTRIES 512
/* Copies up to max entries of the request log, oldest first; returns the
 * number of entries in the log. */
int camsim_requests(CamsimRequest *out, int max);
/* Requests with the code since the log was cleared, those dropped out of it
 * included. */
int camsim_request_count(unsigned long code);
void camsim_clear_requests(void);
/* Opens of the node by this process since its last reset (failed ones
 * included). */
int camsim_open_count(const char *node);
/* Flags of the node's latest open since the last reset (a failed one
 * included), as passed to open; -1 when it was not opened. */
int camsim_open_flags(const char *node);
/* Node descriptors of this process open right now. */
int camsim_open_descriptors(void);

/* Overlay memory.  An allocation of N bytes holds a 32-byte region header and
 * N data bytes; handles are non-zero and page-aligned, and mmap of any node at
 * the handle's offset maps that overlay. */
int camsim_overlay_count(void);
/* Copies up to max live handles in allocation order; returns their number. */
int camsim_overlay_handles(uint32_t *handles, int max);
/* Data size N of the overlay, or 0 for an unknown handle. */
uint32_t camsim_overlay_size(uint32_t handle);
/* Reads len bytes at offset within the region (header at 0); 0 on success. */
int camsim_overlay_read(uint32_t handle, size_t offset, void *buf, size_t len);
/* 1 while every byte after the region up to the page end keeps the fill
 * pattern, i.e. nothing was written beyond the overlay's memory. */
int camsim_overlay_guard_intact(uint32_t handle);
/* Live mappings of overlay memory in this process. */
int camsim_live_mappings(void);

/* Global privacy masks as the driver holds them. */
typedef struct {
  int32_t number;
  int drawn; /* a modify record was received */
  uint32_t top_left, bot_right, cfg, reserved, channel;
} CamsimMask;
int camsim_masks(CamsimMask *out, int max);

/* Palette entry index as last set (9-byte record); 1 when it was set. */
int camsim_palette_entry(int index, uint8_t record[9]);

/* Writes a picture of what the driver shows on the node's stream: a test
 * picture of the stream's size with the driver's overlays and masks laid on
 * it, as a PNG file.  0 on success. */
int camsim_write_picture(const char *node, const char *png_path);

/* ---- Capture path ----
 *
 * The stand-in of the driver's frame capture on the capture nodes
 * ("/dev/camquad", "/dev/cam0" to "/dev/cam7").  A program chooses the frame
 * format of its descriptor with the capture format request and then reads
 * frames with read(): each read returns the next frame whole, a moving test
 * picture (the colour bars of camsim_write_picture scrolling left by 4 pixels
 * a frame) with the driver's overlays and masks laid on it, drawn in the
 * requested pixel format.  The request also makes the size the node's current
 * stream size, as the stream configuration request reports it; the first read
 * is frame 0, and a new format starts at frame 0 again.  Without a request a
 * descriptor reads UYVY frames of the node's stream size.
 *
 * Frame layout: rows packed without padding, planes one after another (Y, then
 * U and V, or the interleaved UV plane), chroma planes of (width + 1) / 2
 * columns and, for 4:2:0, (height + 1) / 2 rows.  Luma and chroma are ITU-R
 * BT.601 studio range; GREY is full-range luma; RGB3 is R, G, B bytes.
 *
 * Errors, in errno: the request fails with EFAULT for a NULL record, EINVAL
 * for an unknown format or a size outside 1..8192 (the format stays as it
 * was), EBADF on a descriptor not opened for writing and ENOTTY on other
 * nodes; read fails with EINVAL when the buffer is shorter than one frame,
 * EFAULT for a NULL buffer and EBADF on a descriptor opened write-only; other
 * nodes answer read with EINVAL. */
#define CAMSIM_FOURCC(a, b, c, d) \
  ((uint32_t)(a) | (uint32_t)(b) << 8 | (uint32_t)(c) << 16 | (uint32_t)(d) << 24)
#define CAMSIM_FORMAT_UYVY CAMSIM_FOURCC('U', 'Y', 'V', 'Y')
#define CAMSIM_FORMAT_YUY2 CAMSIM_FOURCC('Y', 'U', 'Y', '2')
#define CAMSIM_FORMAT_I420 CAMSIM_FOURCC('I', '4', '2', '0')
#define CAMSIM_FORMAT_NV12 CAMSIM_FOURCC('N', 'V', '1', '2')
#define CAMSIM_FORMAT_RGB3 CAMSIM_FOURCC('R', 'G', 'B', '3')
#define CAMSIM_FORMAT_GREY CAMSIM_FOURCC('G', 'R', 'E', 'Y')

/* Write request with a 12-byte CamsimCaptureFormat record. */
#define CAMSIM_REQ_CAPTURE_FORMAT 0x800C2AB0UL
typedef struct {
  uint32_t format; /* one of CAMSIM_FORMAT_* */
  int32_t width;
  int32_t height;
} CamsimCaptureFormat;

/* The frame clock.  Write request with an 8-byte CamsimCaptureInterval
 * record, the time between frames in seconds as numerator / denominator (as a
 * V4L2 timeperframe).  Once set, the driver captures on its own clock whether
 * or not anyone reads: the first read starts the stream and returns frame 0
 * at once, frame n is captured n intervals later, and a read before that
 * waits for it (EAGAIN on a descriptor set O_NONBLOCK).  The driver holds the
 * latest 4 frames: a reader that falls further behind gets the oldest of those
 * next, and the frames before it are lost (their sequence numbers are
 * skipped).  A numerator of 0 goes back to the default, unpaced reads: each
 * read takes the next frame at once and its capture time is the read's.
 * Setting the interval or the format starts the stream again at frame 0.
 * EINVAL for a denominator of 0 (or an interval under 1 ns).
 *
 * The descriptor of a capture node is pollable: it polls readable (POLLIN)
 * while a read would not wait.
 *
 * The capture record.  Read request with a 16-byte CamsimCaptureInfo record:
 * the sequence number and capture time (CLOCK_MONOTONIC, in ns) of the frame
 * the latest read on the descriptor delivered; ENODATA before the first.
 * With CAMSIM_CAPTURE_LOG naming a file in the environment, the driver
 * appends a line for each frame read: node, sequence number, capture time
 * on CLOCK_MONOTONIC in ns and in the real time in µs since 1970. */
#define CAMSIM_REQ_CAPTURE_INTERVAL 0x80082AB1UL
typedef struct {
  uint32_t numerator;
  uint32_t denominator;
} CamsimCaptureInterval;
#define CAMSIM_REQ_CAPTURE_INFO 0x40102AB2UL
typedef struct {
  uint64_t sequence;
  uint64_t timestamp_ns;
} CamsimCaptureInfo;

/* A wedged capture path: after `after` more frames read (on any capture
 * descriptor), reads deliver nothing: a read waits until the stall is lifted
 * (EAGAIN at once with O_NONBLOCK) and the descriptors stop polling readable,
 * while a paced stream's frames go on being captured and lost.  A negative
 * `after` lifts it, as camsim_reset does.  CAMSIM_BLOCK_READS=after in the
 * environment sets it for the process from its first capture open. */
void camsim_block_reads(int after);

/* Read faults on the capture nodes: after `after` more successful reads (on
 * any capture descriptor), the next `count` reads fail with errno err and
 * deliver nothing (a negative count: every read from then on); err 0 lifts
 * it.  Unpaced, the frame sequence goes on with the next successful read; on
 * a paced stream a failed read costs its frame, except EINTR. */
void camsim_fail_read(int err, int after, int count);

/* Bytes of one frame in the layout above; 0 for an unknown format or size. */
size_t camsim_frame_size(uint32_t format, int32_t width, int32_t height);

/* ---- Step faults and driver memory ----
 * Each open of a node, each request, and each mmap and munmap of overlay
 * memory is one step of the driver.  camsim_fail_step makes the nth step from
 * now fail (1 = the next): an open or request answers -1 with errno err, an
 * mmap MAP_FAILED with errno err, a munmap still unmaps and answers -1 with
 * errno err.  Steps are counted from the last reset or camsim_fail_step call,
 * whether a fault is set or not, so a first run tells how many steps a piece
 * of work takes; nth 0 counts without failing. */
typedef enum {
  CAMSIM_STEP_OPEN = 1,
  CAMSIM_STEP_REQUEST = 2,
  CAMSIM_STEP_MMAP = 3,
  CAMSIM_STEP_MUNMAP = 4
} CamsimStepKind;

typedef struct {
  CamsimStepKind kind;
  char node[16];      /* node opened, or the descriptor's node */
  unsigned long code; /* request code (requests only) */
} CamsimStep;

void camsim_fail_step(int nth, int err);
/* Steps taken since the count began. */
int camsim_step_count(void);
/* 1, with *out filled, when the step set by camsim_fail_step has failed. */
int camsim_failed_step(CamsimStep *out);
/* Overlay memory the driver has, in bytes (region headers and page rounding
 * included); an allocation beyond it fails with ENOMEM.  0: the default, about
 * 2 GiB. */
void camsim_set_overlay_memory(size_t bytes);

#ifdef __cplusplus
}
#endif

#endif /* VELKOR_CAMSIM_H */
