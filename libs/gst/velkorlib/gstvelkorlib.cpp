#include "gstvelkorlib.h"

#include "resolution/resolution.h"

namespace {

G_LOCK_DEFINE_STATIC(resolution_init);

}  // namespace

extern "C" {

void gst_velkor_lib_init_resolution_lib(void) {
  // The check before the lock keeps later calls from taking it.
  if (libs_resolution_is_initialized()) return;
  G_LOCK(resolution_init);
  if (!libs_resolution_is_initialized()) libs_resolution_init();
  G_UNLOCK(resolution_init);
}

gint gst_velkor_lib_get_max_resolution(gpointer a1, gpointer a2, gpointer a3, gpointer a4,
                                       gpointer a5) {
  gst_velkor_lib_init_resolution_lib();
  get_max_resolution_non_hidden_r(a4, a5, a3, a2);
  return 1;
}

gint gst_velkor_lib_get_current_max_resolution(gint *width, gint *height, gint32 channel) {
  gst_velkor_lib_init_resolution_lib();
  return get_max_resolution(width, height, channel);
}

gint gst_velkor_lib_get_analytics_resolution(gpointer a1, gpointer a2, gpointer a3) {
  gst_velkor_lib_init_resolution_lib();
  return get_analytics_resolution(a2, a3, a1);
}

gint gst_velkor_lib_rotation_d2degree(guint rotation) {
  static constexpr gint kDegrees[] = {0, 90, 180, 270};
  return rotation < G_N_ELEMENTS(kDegrees) ? kDegrees[rotation] : -1;
}

gint gst_velkor_lib_rotation_supported(gint degrees, gint *, gint *) {
  return degrees == 0 || degrees == 180 ? 1 : 0;
}

}  // extern "C"
