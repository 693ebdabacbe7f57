/* SPDX-License-Identifier: LGPL-2.1-or-later */
/**
 * SECTION:userdata
 * @title: User data
 * @short_description: the per-channel user data store and its items in JPEG,
 *   H.264 and MPEG-4 streams
 *
 * Every stream carries the user data of its capture channel: the camera's
 * identity (hardware id and serial number from the boot block, firmware
 * release and build number from "/usr/share/tamo-release/variables"), the
 * frame time and the trigger data text that the application sets.  The store
 * keeps one record per channel 0 to gst_velkor_lib_get_channels(), created on
 * first use (reading the identity at that moment); every call of the store
 * logs a channel number outside that range at WARNING level ("user data:
 * channel %d is out of range") and changes nothing.  One recursive lock
 * guards the store; all functions are thread-safe.
 *
 * Each item is a tag byte 0A, the kind and the payload, framed for the
 * container: a COM segment in JPEG, a 2-byte length in an H.264 SEI payload,
 * a user data start code in MPEG-4.  No item exceeds 255 bytes.
 */
#ifndef GST_VELKOR_USERDATA_H
#define GST_VELKOR_USERDATA_H

#include <gst/gst.h>
#include <gst/velkorlib/gstvelkorapi.h>

G_BEGIN_DECLS

/**
 * GstVelkorUserData:
 * @trigger_data: the channel's trigger data, NUL-terminated, or %NULL; owned
 *   by the copy
 * @identity: hardware id (2 bytes, most significant first), firmware release
 *   major and minor (FF FF when unknown), build number, serial number
 *   (6 bytes)
 * @timestamp: seconds (4 bytes, most significant first), hundredths, the
 *   seconds and hundredths again, 01
 *
 * A copy of a channel's user data.  The record is the caller's storage; a
 * copy from gst_velkor_lib_user_data_get() owns its @trigger_data string,
 * which gst_velkor_lib_user_data_free() releases.
 */
typedef struct {
  gchar *trigger_data;  /* NUL-terminated, or NULL */
  guint8 identity[11];  /* hardware id, release, build, serial number */
  guint8 timestamp[11]; /* seconds, hundredths, seconds, hundredths, 01 */
} GstVelkorUserData;

/**
 * GstVelkorTimeVal:
 * @tv_sec: whole seconds
 * @tv_usec: microseconds
 *
 * The time of a frame.
 */
typedef struct {
  gint32 tv_sec;
  gint32 tv_usec;
} GstVelkorTimeVal;

/**
 * GST_VELKOR_USER_DATA_IDENTITY:
 * @GST_VELKOR_USER_DATA_IDENTITY: the camera's identity (11 bytes)
 * @GST_VELKOR_USER_DATA_TIME: the frame time (11 bytes)
 * @GST_VELKOR_USER_DATA_TRIGGER: the trigger data text
 *
 * Kinds of user data, as the items in the streams number them.
 */
enum {
  GST_VELKOR_USER_DATA_IDENTITY = 0,
  GST_VELKOR_USER_DATA_TIME = 1,
  GST_VELKOR_USER_DATA_TRIGGER = 3
};

/**
 * GST_VELKOR_CONTAINER_JPEG:
 * @GST_VELKOR_CONTAINER_JPEG: JPEG comment (COM) segments
 * @GST_VELKOR_CONTAINER_H264: one H.264 SEI user data NAL unit
 * @GST_VELKOR_CONTAINER_MPEG4: MPEG-4 Visual user data
 *
 * Containers that the user data items are framed for.
 */
enum {
  GST_VELKOR_CONTAINER_JPEG = 0,
  GST_VELKOR_CONTAINER_H264 = 1,
  GST_VELKOR_CONTAINER_MPEG4 = 2
};

/**
 * gst_velkor_lib_user_data_init:
 * @channel: channel number
 *
 * Creates the channel's record unless it exists, reading the camera identity
 * (see gst_velkor_lib_user_data_set() with kind 0).  Logs "user data init
 * chan %d" at LOG level.
 */
GST_VELKOR_LIB_API void gst_velkor_lib_user_data_init(gint32 channel);
/**
 * gst_velkor_lib_user_data_destroy:
 * @channel: channel number
 *
 * Frees the channel's record and its trigger data, if it has one; the next
 * use creates a new record with a fresh identity and no trigger data.  Logs
 * "user data destroy channel %d" at LOG level.
 */
GST_VELKOR_LIB_API void gst_velkor_lib_user_data_destroy(gint32 channel);
/**
 * gst_velkor_lib_user_data_set:
 * @kind: %GST_VELKOR_USER_DATA_IDENTITY or %GST_VELKOR_USER_DATA_TRIGGER;
 *   other kinds do nothing
 * @data: for the trigger kind a gchar ** whose string (which may be %NULL)
 *   is copied; ignored for the identity
 * @channel: channel number
 *
 * Kind 0 reads the identity again: "SERNO" and "HWID" from the boot block,
 * "RELEASE" and "BUILD" from the release variables file; each value read is
 * logged at LOG level ("Got serial number: %s", "Got hardware id: %s", "Got
 * firmware release: %s", "Got build nr: %s"), a release that is no
 * "major.minor" at DEBUG level ("Warning: no valid firmware version string
 * found!"), and the lookups log their failures at LOG level.  Kind 3 replaces
 * the trigger data with a copy and logs "trigger data set: %s" at LOG level
 * ("(NULL)" for none).  Creates the record first if needed.
 *
 * |[<!-- language="C" -->
 * gchar *text = "motion in zone A";
 * gst_velkor_lib_user_data_set (GST_VELKOR_USER_DATA_TRIGGER, &text, 1);
 * ]|
 */
GST_VELKOR_LIB_API void gst_velkor_lib_user_data_set(gint kind, gpointer data, gint32 channel);
/**
 * gst_velkor_lib_user_data_get:
 * @out: out: the caller's record, filled with a copy of the channel's
 *   trigger data and identity and the time of @tv
 * @tv: the frame time
 * @channel: channel number
 *
 * Creates the record first if needed.  The caller releases the copy's
 * trigger data with gst_velkor_lib_user_data_free().  For a channel out of
 * range @out gets no trigger data, the identity of a camera without sources
 * (release FF FF, all else 0) and the time.  A %NULL @out or @tv is a
 * precondition warning.
 */
GST_VELKOR_LIB_API void gst_velkor_lib_user_data_get(GstVelkorUserData *out,
                                                     const GstVelkorTimeVal *tv, gint32 channel);
/**
 * gst_velkor_lib_user_data_free:
 * @data: a copy filled by gst_velkor_lib_user_data_get()
 *
 * Frees the copy's trigger data and sets the field to %NULL; the record
 * itself is the caller's.  A %NULL @data does nothing.
 */
GST_VELKOR_LIB_API void gst_velkor_lib_user_data_free(GstVelkorUserData *data);
/**
 * gst_velkor_lib_compare_trigger_data:
 * @current: in/out: the caller's copy of the trigger data it saw last (may
 *   point to %NULL); replaced, the old string freed with g_free(), when the
 *   channel's differs
 * @channel: channel number
 *
 * Returns: 1, with *@current replaced by a new copy that the caller owns,
 * when the channel has trigger data that differs from *@current; else 0,
 * with *@current unchanged.
 */
GST_VELKOR_LIB_API guint gst_velkor_lib_compare_trigger_data(gchar **current, gint32 channel);
/**
 * gst_velkor_lib_fill_user_time:
 * @data: the record whose time block is written
 * @tv: the frame time
 *
 * Writes the 11-byte time block of @data from @tv: seconds, hundredths
 * (microseconds / 10000), seconds, hundredths, 01.
 */
GST_VELKOR_LIB_API void gst_velkor_lib_fill_user_time(GstVelkorUserData *data,
                                                      const GstVelkorTimeVal *tv);

/**
 * gst_velkor_lib_create_comment_header:
 * @container: a GST_VELKOR_CONTAINER_ code; another one stops the process
 *   with an assertion
 * @kind: a GST_VELKOR_USER_DATA_ kind; another one stops the process with an
 *   assertion
 * @header: where the item goes; room for 255 bytes (17 suffice for identity
 *   and time); %NULL stops the process with an assertion
 * @user_data: a copy from gst_velkor_lib_user_data_get()
 *
 * Writes one user data item of the kind, framed for the container.  Trigger
 * data longer than an item can hold is cut to 249 (JPEG), 251 (H.264) or 253
 * (MPEG-4) characters and logged at WARNING level ("Trigger data
 * truncated").
 *
 * Returns: the item's length: identity and time 17 bytes in JPEG and 15 in
 * H.264, identity 13 and time 14 in MPEG-4, trigger data at most 255; 0 when
 * there is no item (no trigger data).
 */
GST_VELKOR_LIB_API guint gst_velkor_lib_create_comment_header(gint container, gint kind,
                                                              guint8 *header,
                                                              const GstVelkorUserData *user_data);
/**
 * gst_velkor_lib_insert_user_data:
 * @out: where the items go; room for 289 bytes (JPEG), 321 (H.264) or 294
 *   (MPEG-4)
 * @full: 0 writes the trigger data only for H.264 and nothing for MPEG-4;
 *   JPEG always gets every item
 * @tv: the frame time; %NULL is a precondition warning and writes nothing
 * @container: a GST_VELKOR_CONTAINER_ code; another one stops the process
 *   with an assertion
 * @channel: channel number
 *
 * Writes the channel's user data items for a frame in the container's form:
 * JPEG COM segments (time, identity, trigger data); one H.264 SEI NAL unit
 * (h264_insert_sei()) whose payload holds identity, time and trigger data;
 * or MPEG-4 user data, each item behind the start code 00 00 01 B2; an
 * identity item that would hold the bytes 00 00 01, a false start code, is
 * left out of the MPEG-4 set with a WARNING ("camera identity left out of the
 * MPEG-4 user data: it holds 00 00 01").  The
 * items show one consistent state of the channel.  Logs what
 * gst_velkor_lib_user_data_get() and gst_velkor_lib_create_comment_header()
 * log.
 *
 * Returns: the bytes written: 34 for JPEG without trigger data, at most 289;
 * at most 321 for H.264 (0 when @full is 0 and there is no trigger data); at
 * most 294 for MPEG-4.
 */
GST_VELKOR_LIB_API guint gst_velkor_lib_insert_user_data(guint8 *out, gint full,
                                                         const GstVelkorTimeVal *tv, gint container,
                                                         gint32 channel);
/**
 * gst_velkor_lib_update_jpeg_timestamp:
 * @data: a JPEG frame whose header gst_velkor_lib_jpeg_header() wrote; not
 *   %NULL (an assertion)
 * @size: the frame's size in bytes
 * @tv: the new frame time; not %NULL (an assertion)
 * @channel: channel number
 *
 * Rewrites the first time item of the frame in place (17 bytes) with the
 * time of @tv; nothing else changes.
 *
 * Returns: 1 when the frame has a time item, 0 when not (also for frames
 * shorter than 17 bytes).
 */
GST_VELKOR_LIB_API guint gst_velkor_lib_update_jpeg_timestamp(guint8 *data, guint size,
                                                              const GstVelkorTimeVal *tv,
                                                              gint32 channel);

G_END_DECLS

#endif /* GST_VELKOR_USERDATA_H */
