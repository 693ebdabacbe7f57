/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Mask number records of the camera's runtime directory.
 *
 * The directory is $VELKOR_RUNTIME_DIR, or "velkor" in the user's runtime
 * directory.  It holds "masks.lock", locked (flock) while numbers are taken
 * or given back, so that no number is taken between another holder's
 * request and its record, and one file "masks-PID-ID" per holder: a line
 * "PID START", START the process's start time (field 22 of /proc/PID/stat,
 * so that a reused process number is not taken for the holder), and a line
 * of mask numbers.  A record is replaced whole by a rename, so that a holder
 * killed while writing leaves the old one. */
#include "gstvelkormasklease.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <glib/gstdio.h>
#include <gst/velkorlib/gstvelkorlib.h>

GST_DEBUG_CATEGORY_STATIC(gst_velkor_mask_lease_debug);
#define GST_CAT_DEFAULT gst_velkor_mask_lease_debug

struct _GstVelkorMaskLeases {
  gchar *dir;
  gint lock_fd;
};

static gchar *runtime_dir(void) {
  const gchar *dir = g_getenv("VELKOR_RUNTIME_DIR");

  if (dir != NULL && dir[0] != '\0') return g_strdup(dir);
  return g_build_filename(g_get_user_runtime_dir(), "velkor", NULL);
}

static gchar *record_path(const gchar *dir, GstElement *holder) {
  return g_strdup_printf("%s/masks-%d-%p", dir, (int)getpid(), (void *)holder);
}

/* Start time of a process, 0 when it cannot be read (no such process). */
static guint64 start_time(gint pid) {
  gchar *path = g_strdup_printf("/proc/%d/stat", pid);
  gchar *text = NULL;
  guint64 start = 0;

  if (g_file_get_contents(path, &text, NULL, NULL)) {
    /* The command name in parentheses may hold spaces: fields count from
     * its closing one, which is field 2; field 22 is the 20th after it. */
    const gchar *p = strrchr(text, ')');
    gchar **fields = p != NULL ? g_strsplit(p + 1, " ", 0) : NULL;

    if (fields != NULL && g_strv_length(fields) > 20)
      start = g_ascii_strtoull(fields[20], NULL, 10);
    g_strfreev(fields);
  }
  g_free(text);
  g_free(path);
  return start;
}

/* FALSE only for a record whose process has certainly gone; a record that
 * does not read is kept, as its numbers may be in use. */
static gboolean holder_alive(const gchar *text) {
  gint pid = 0;
  guint64 start = 0;

  if (sscanf(text, "%d %" G_GUINT64_FORMAT, &pid, &start) != 2 || pid <= 0) return TRUE;
  if (kill(pid, 0) != 0 && errno == ESRCH) return FALSE;
  return start_time(pid) == start;
}

/* Adds the numbers on the record's second line to set. */
static void add_numbers(GHashTable *set, const gchar *text) {
  const gchar *line = strchr(text, '\n');
  gchar **numbers;

  if (line == NULL) return;
  numbers = g_strsplit(line + 1, " ", 0);
  for (gchar **n = numbers; *n != NULL; n++) {
    gchar *end;
    gint64 v = g_ascii_strtoll(*n, &end, 10);

    if (end != *n && v >= 0 && v <= G_MAXINT32) g_hash_table_add(set, GINT_TO_POINTER((gint)v + 1));
  }
  g_strfreev(numbers);
}

static void give_back(GHashTable *dead, GHashTable *live) {
  GHashTableIter iter;
  gpointer key;

  g_hash_table_iter_init(&iter, dead);
  while (g_hash_table_iter_next(&iter, &key, NULL)) {
    GstVelkorImageMask mask = {0};

    if (g_hash_table_contains(live, key)) continue;
    mask.mask_index = GPOINTER_TO_INT(key) - 1;
    GST_INFO("giving back privacy mask %d of a process that has gone", mask.mask_index);
    gst_velkor_imagemask_remove_global_privacymask(&mask);
  }
}

static void reclaim(const gchar *dir) {
  GDir *d = g_dir_open(dir, 0, NULL);
  GHashTable *dead = g_hash_table_new(NULL, NULL), *live = g_hash_table_new(NULL, NULL);
  const gchar *name;

  while (d != NULL && (name = g_dir_read_name(d)) != NULL) {
    gchar *path, *text = NULL;

    /* Names with a dot are records being written. */
    if (!g_str_has_prefix(name, "masks-") || strchr(name, '.') != NULL) continue;
    path = g_build_filename(dir, name, NULL);
    if (g_file_get_contents(path, &text, NULL, NULL)) {
      if (holder_alive(text)) {
        add_numbers(live, text);
      } else {
        add_numbers(dead, text);
        g_unlink(path);
      }
    }
    g_free(text);
    g_free(path);
  }
  if (d != NULL) g_dir_close(d);
  give_back(dead, live);
  g_hash_table_unref(dead);
  g_hash_table_unref(live);
}

GstVelkorMaskLeases *gst_velkor_mask_leases_take(GstElement *holder, gboolean give_back_dead) {
  static gsize debug_once = 0;
  GstVelkorMaskLeases *leases;
  gchar *dir, *lock;
  gint fd;

  if (g_once_init_enter(&debug_once)) {
    GST_DEBUG_CATEGORY_INIT(gst_velkor_mask_lease_debug, "velkormasklease", 0,
                            "velkor privacy mask number records");
    g_once_init_leave(&debug_once, 1);
  }
  dir = runtime_dir();
  lock = g_build_filename(dir, "masks.lock", NULL);
  fd = g_mkdir_with_parents(dir, 0700) == 0
           ? open(lock, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)
           : -1;
  while (fd >= 0 && flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  if (fd < 0) {
    GST_WARNING_OBJECT(holder, "no mask records in %s (%s): masks of killed processes stay", dir,
                       g_strerror(errno));
    g_free(lock);
    g_free(dir);
    return NULL;
  }
  g_free(lock);
  if (give_back_dead) reclaim(dir);
  leases = g_new0(GstVelkorMaskLeases, 1);
  leases->dir = dir;
  leases->lock_fd = fd;
  return leases;
}

void gst_velkor_mask_leases_give(GstVelkorMaskLeases *leases, GstElement *holder,
                                 const GPtrArray *masks) {
  GString *text;
  gchar *path;

  if (leases == NULL) return;
  text = g_string_new(NULL);
  g_string_printf(text, "%d %" G_GUINT64_FORMAT "\n", (int)getpid(), start_time(getpid()));
  for (guint i = 0; i < masks->len; i++) {
    const GstVelkorImageMask *mask = g_ptr_array_index(masks, i);

    g_string_append_printf(text, "%s%d", i > 0 ? " " : "", mask->mask_index);
  }
  g_string_append_c(text, '\n');
  path = record_path(leases->dir, holder);
  /* Written aside and renamed over the record, not synced: the directory
   * lasts as long as the driver's masks, until the camera restarts. */
  if (!g_file_set_contents_full(path, text->str, (gssize)text->len, G_FILE_SET_CONTENTS_CONSISTENT,
                                0600, NULL))
    GST_WARNING_OBJECT(holder, "mask numbers not recorded in %s", path);
  g_free(path);
  g_string_free(text, TRUE);
  close(leases->lock_fd);
  g_free(leases->dir);
  g_free(leases);
}

void gst_velkor_mask_leases_forget(GstElement *holder) {
  gchar *dir = runtime_dir();
  gchar *path = record_path(dir, holder);

  g_unlink(path);
  g_free(path);
  g_free(dir);
}
