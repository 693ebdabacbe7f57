/* SPDX-License-Identifier: LGPL-2.1-or-later */
#include "gstvelkormask.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <type_traits>
#include <unordered_map>

#include "gstvelkor5mask.h"
#include "velkorcheck.h"
#include "velkorlog.h"

namespace {

// The driver's global privacy mask that an object and its copies stand for.
// Copies travel in GValues between element threads, so the count is atomic.
struct DriverMask {
  std::atomic<guint> refs{1};
  gint32 number = -1;
};

// An object behind the caller's record, which comes first so that the
// record's address is the object's.  The public record keeps its layout.
struct MaskObject {
  GstVelkorImageMask record;
  DriverMask *driver_mask;
};
static_assert(std::is_standard_layout_v<MaskObject> && offsetof(MaskObject, record) == 0);

MaskObject *object_of(GstVelkorImageMask *record) {
  return reinterpret_cast<MaskObject *>(record);
}
const MaskObject *object_of(const GstVelkorImageMask *record) {
  return reinterpret_cast<const MaskObject *>(record);
}

// Which DriverMask holds each mask number now.  A number that went back to the
// driver by other means (removing all masks, a removal request of its own) can
// be handed to a new object; the older owner then no longer holds it and
// sends no removal for it.  Allocating and registering a number, and removing
// it, happen under the lock, so that no new object gets a number between the
// check and its removal.
struct Owners {
  std::mutex lock;
  std::unordered_map<gint32, const DriverMask *> of_number;
};

Owners &owners() {
  static Owners *o = new Owners;  // never destroyed: values may be freed during exit
  return *o;
}

// refusal == nullptr: the unchecked allocation, which logs its failures.
DriverMask *allocate_driver_mask(GstVelkorMaskRefusal *refusal, gint *error) {
  Owners &o = owners();
  std::lock_guard<std::mutex> g(o.lock);
  const gint32 number = refusal != nullptr
                            ? gst_velkor_imagemask_create_global_privacymask_checked(refusal, error)
                            : gst_velkor_imagemask_create_global_privacymask();
  if (number == -1) return nullptr;
  auto *dm = new DriverMask;
  dm->number = number;
  o.of_number[number] = dm;
  return dm;
}

// The last object to let go of a driver mask removes it, when the number is
// still its own; record is that object's, about to be freed.
void release_driver_mask(DriverMask *dm, GstVelkorImageMask *record) {
  if (dm->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  {
    Owners &o = owners();
    std::lock_guard<std::mutex> g(o.lock);
    auto it = o.of_number.find(dm->number);
    if (it != o.of_number.end() && it->second == dm) {
      o.of_number.erase(it);
      // The owned number, whatever the caller left in the record.
      record->mask_index = dm->number;
      gst_velkor_imagemask_remove_global_privacymask(record);
    }
  }
  delete dm;
}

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

GstVelkorImageMask *new_mask_object(DriverMask *dm, gboolean enable, const gchar *color) {
  auto *object = g_new0(MaskObject, 1);
  object->driver_mask = dm;
  GstVelkorImageMask *mask = &object->record;
  mask->mask_index = dm->number;
  // An absent colour warns and is kept absent; drawing then reports the mask.
  gst_velkor_imagemask_set_color(mask, color);
  gst_velkor_imagemask_set_enable(mask, enable);
  return mask;
}

}  // namespace

extern "C" {

// g_once guards the registration: element threads may ask first at the same time.
G_DEFINE_BOXED_TYPE(GstVelkorImageMask, gst_velkor_imagemask, gst_velkor_imagemask_copy,
                    gst_velkor_imagemask_free)

GstVelkorImageMask *gst_velkor_imagemask_create(gboolean enable, const gchar *color) {
  DriverMask *dm = allocate_driver_mask(nullptr, nullptr);
  return dm != nullptr ? new_mask_object(dm, enable, color) : nullptr;
}

GstVelkorImageMask *gst_velkor_imagemask_create_checked(gboolean enable, const gchar *color,
                                                        GstVelkorMaskRefusal *refusal,
                                                        gint *error) {
  GstVelkorMaskRefusal r = GST_VELKOR_MASK_REFUSED_ARGUMENTS;
  if (error != nullptr) *error = 0;
  if (refusal != nullptr) *refusal = r;
  VELKOR_RETURN_VAL_IF_FAIL(color, nullptr);
  DriverMask *dm = allocate_driver_mask(&r, error);
  if (refusal != nullptr) *refusal = r;
  return dm != nullptr ? new_mask_object(dm, enable, color) : nullptr;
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
  auto *object = g_new0(MaskObject, 1);
  GstVelkorImageMask *mask = &object->record;
  GSList *points = nullptr;
  for (const GSList *l = oldmask->coordinates; l != nullptr; l = l->next) {
    const auto *p = static_cast<const GstVelkorImageMaskPoint *>(l->data);
    points = g_slist_prepend(points, new_point(p->x, p->y));
  }
  mask->coordinates = g_slist_reverse(points);
  mask->enable = oldmask->enable;
  // The copy stands for the same global privacy mask as its source.
  mask->mask_index = oldmask->mask_index;
  object->driver_mask = object_of(oldmask)->driver_mask;
  object->driver_mask->refs.fetch_add(1, std::memory_order_relaxed);
  store_color(mask, oldmask->color);
  return mask;
}

void gst_velkor_imagemask_free(GstVelkorImageMask *oldmask) {
  VELKOR_RETURN_IF_FAIL(oldmask);
  MaskObject *object = object_of(oldmask);
  g_slist_free_full(oldmask->coordinates, g_free);
  oldmask->coordinates = nullptr;
  release_driver_mask(object->driver_mask, oldmask);
  g_free(oldmask->color);
  g_free(object);
}

}  // extern "C"
