#include "gstvelkormask.h"

#include "gstvelkor5mask.h"
#include "velkorcheck.h"
#include "velkorlog.h"

namespace {

// Mask colours are matched case-sensitively against lower-case names, so
// every stored colour is folded.
void store_color(GstVelkorImageMask *mask, const gchar *color) {
  // Folded before the old colour goes: color may be that very string.
  gchar *folded = color != nullptr ? g_ascii_strdown(color, -1) : nullptr;
  g_free(mask->color);
  mask->color = folded;
}

GstVelkorImageMaskPoint *new_point(gint32 x, gint32 y) {
  auto *p = g_new(GstVelkorImageMaskPoint, 1);
  p->x = x;
  p->y = y;
  return p;
}

}  // namespace

extern "C" {

// g_once guards the registration: element threads may ask first at the same time.
G_DEFINE_BOXED_TYPE(GstVelkorImageMask, gst_velkor_imagemask, gst_velkor_imagemask_copy,
                    gst_velkor_imagemask_free)

GstVelkorImageMask *gst_velkor_imagemask_create(gboolean enable, const gchar *color) {
  auto *mask = g_new0(GstVelkorImageMask, 1);
  mask->mask_index = gst_velkor_imagemask_create_global_privacymask();
  if (mask->mask_index == -1) {
    g_free(mask);
    return nullptr;
  }
  // An absent colour is kept absent; drawing then reports the mask.
  store_color(mask, color);
  mask->enable = enable;
  return mask;
}

void gst_velkor_imagemask_add_coordinate(GstVelkorImageMask *mask, gint32 x, gint32 y) {
  VELKOR_RETURN_IF_FAIL(mask);
  mask->coordinates = g_slist_append(mask->coordinates, new_point(x, y));
}

void gst_velkor_imagemask_set_color(GstVelkorImageMask *mask, const gchar *color) {
  VELKOR_RETURN_IF_FAIL(mask);
  VELKOR_RETURN_IF_FAIL(color);
  store_color(mask, color);
}

void gst_velkor_imagemask_set_enable(GstVelkorImageMask *mask, gboolean enable) {
  VELKOR_RETURN_IF_FAIL(mask);
  mask->enable = enable;
}

void gst_velkor_imagemask_set_channel(GstVelkorImageMask *mask, guint32 channel) {
  mask->channel = channel;
}

void gst_velkor_imagemask_print(GstVelkorImageMask *mask) {
  VELKOR_RETURN_IF_FAIL(mask);
  VELKOR_RETURN_IF_FAIL(mask->coordinates);
  VELKOR_LOG("mask: %p", static_cast<void *>(mask));
  VELKOR_LOG("coordinates in list:");
  for (GSList *l = mask->coordinates; l != nullptr; l = l->next) {
    const auto *p = static_cast<const GstVelkorImageMaskPoint *>(l->data);
    VELKOR_LOG("x = %d, y = %d", p->x, p->y);
  }
  VELKOR_LOG("properties:");
  VELKOR_LOG("color = %s", mask->color != nullptr ? mask->color : "(null)");
  VELKOR_LOG("done");
}

void gst_velkor_imagemask_remove(GstVelkorImageMask *mask) {
  gst_velkor_imagemask_free(mask);
}

GstVelkorImageMask *gst_velkor_imagemask_copy(const GstVelkorImageMask *oldmask) {
  VELKOR_RETURN_VAL_IF_FAIL(oldmask, nullptr);
  auto *mask = g_new0(GstVelkorImageMask, 1);
  GSList *points = nullptr;
  for (const GSList *l = oldmask->coordinates; l != nullptr; l = l->next) {
    const auto *p = static_cast<const GstVelkorImageMaskPoint *>(l->data);
    points = g_slist_prepend(points, new_point(p->x, p->y));
  }
  mask->coordinates = g_slist_reverse(points);
  mask->enable = oldmask->enable;
  // The copy stands for the same global privacy mask as its source.
  mask->mask_index = oldmask->mask_index;
  store_color(mask, oldmask->color);
  return mask;
}

void gst_velkor_imagemask_free(GstVelkorImageMask *oldmask) {
  VELKOR_RETURN_IF_FAIL(oldmask);
  g_slist_free_full(oldmask->coordinates, g_free);
  oldmask->coordinates = nullptr;
  gst_velkor_imagemask_remove_global_privacymask(oldmask);
  g_free(oldmask->color);
  g_free(oldmask);
}

}  // extern "C"
