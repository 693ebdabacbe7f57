/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Stand-in for the camera's resolution library: the calls that the camera
 * support library makes, over a table of entries.  The table starts with the
 * camera's usual resolutions, all in class 0x010: 1080p 1920x1080, 720p
 * 1280x720, 540p 960x540, 360p 640x360, 180p 320x180, VGA 640x480, QVGA
 * 320x240, CIF 352x288 and QCIF 176x144; a test empties it with
 * simres_reset() and fills it with simres_add(). */
#ifndef VELKOR_SIM_RESOLUTION_H
#define VELKOR_SIM_RESOLUTION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The resolution library's calls. */
int libs_resolution_is_initialized(void);
int libs_resolution_init(void);
int get_max_resolution(int *width, int *height, int channel);
int get_max_resolution_non_hidden_r(void *a, void *b, void *c, void *d);
int get_analytics_resolution(void *a, void *b, void *c);
/* Looks the resolution up in the class flags (0: any class).  Returns a
 * record of four words: found, width, height, class flags of the entry;
 * NULL when no answer record could be made. */
const uint32_t *check_resolution_type_flags_r(const char *resolution, uint32_t flags, int one,
                                              void *ctx2, void *ctx3, void *ctx1);

/* Control API of the stand-in. */
typedef struct {
  const char *name;
  uint32_t width;
  uint32_t height;
  uint32_t flags;
} SimResolutionEntry;

/* Back to an empty table, not initialised, counters zero, maximum 1920x1080. */
void simres_reset(void);
/* Adds an entry; the name is copied. */
void simres_add(const char *name, uint32_t width, uint32_t height, uint32_t flags);
void simres_set_max(int width, int height);
/* When on, lookups give back no answer record at all. */
void simres_set_no_record(int on);
int simres_init_count(void);
/* Arguments of the last forwarded call, in the order the stand-in received them. */
void *simres_last_args(int i);
/* Class flags of each lookup since the last reset, in order (the first 64
 * are kept); returns the count of all. */
int simres_lookups(uint32_t *flags, int max);
/* Arguments of one check_resolution_type_flags_r call, as passed: the
 * resolution is the caller's pointer, not a copy. */
typedef struct {
  const char *resolution;
  uint32_t flags;
  int one;
  void *ctx2;
  void *ctx3;
  void *ctx1;
} SimResolutionLookup;
/* Arguments of each lookup since the last reset, in order (the first 64 are
 * kept); returns the count of all. */
int simres_lookup_args(SimResolutionLookup *out, int max);

#ifdef __cplusplus
}
#endif

#endif
