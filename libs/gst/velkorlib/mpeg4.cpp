#include "mpeg4.h"

// Placeholders until the MPEG-4 writers land.
extern "C" {
gint mpeg_insert_es_config(guint8 *, guint32, guint32, guint32) {
  g_error("mpeg_insert_es_config: not built yet");
}
gint mpeg_insert_gov_header(guint8 *, gint32) {
  g_error("mpeg_insert_gov_header: not built yet");
}
gint mpeg_create_header_timestamp(guint8 *, const GstVelkorUserData *) {
  g_error("mpeg_create_header_timestamp: not built yet");
}
}
