/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Stand-in for the camera's boot block library: the calls that the camera
 * support library makes to read named parameters of the device's boot block,
 * over a table of values, results and error texts that a test or tool sets. */
#ifndef VELKOR_SIM_BOOTBLOCK_H
#define VELKOR_SIM_BOOTBLOCK_H

#ifdef __cplusplus
extern "C" {
#endif

/* Chip parameters that say where and how the boot block is stored; filled
 * with defaults, then handed to every later call. */
typedef struct {
  unsigned int magic;
  unsigned int flash_offset;
  unsigned int block_size;
} bootblock_chip_pars;

/* The boot block library's calls. */
void bootblock_default_chip_pars(bootblock_chip_pars *pars);
/* 0 on success, else a library error code; *err receives an errno value. */
int bootblock_set_chip_pars(void *reserved, int *err, bootblock_chip_pars *pars);
/* 0 (or -982, a value read from the backup copy) with *value set to a string
 * from the GLib allocator that the caller frees; else a library error code. */
int bootblock_read_param(const char *name, char **value, int flags, int *err,
                         bootblock_chip_pars *pars);
/* Text for a library error code; owned by the library. */
const char *bootblock_translated_error(int code);

/* Control API of the stand-in; all calls are thread-safe. */

/* Back to the start state: no parameters, no failures, default texts, counters zero. */
void bootblock_sim_reset(void);
/* Sets a parameter's value (copied); NULL removes it.  A missing parameter
 * reads as error code -2 without a value. */
void bootblock_sim_set_param(const char *name, const char *value);
/* Makes bootblock_set_chip_pars fail with the code and errno value; code 0 lifts it. */
void bootblock_sim_fail_set_chip_pars(int code, int err);
/* Makes reads of the parameter return the code and errno value, delivering
 * its value (when set) if deliver is non-zero; code 0 lifts it. */
void bootblock_sim_set_read_result(const char *name, int code, int err, int deliver);
/* Text that bootblock_translated_error gives for the code (copied). */
void bootblock_sim_set_error_text(int code, const char *text);
/* Calls of bootblock_read_param since the last reset. */
int bootblock_sim_read_count(void);
/* Calls of bootblock_set_chip_pars with a block not filled by
 * bootblock_default_chip_pars since the last reset. */
int bootblock_sim_bad_block_count(void);

#ifdef __cplusplus
}
#endif

#endif
