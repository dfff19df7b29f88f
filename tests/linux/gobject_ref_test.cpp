// The owned GObject reference, counted on real objects.

#include "linux/gobject_ref.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace ondessa {
namespace {

using linux_platform::GObjectRef;

guint refs(GObject* object) { return g_atomic_int_get(&object->ref_count); }

// A new object and whether it has been finalised.
struct Watched {
    Watched() : object(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr))) {
        g_object_weak_ref(
            object, [](gpointer data, GObject*) { *static_cast<bool*>(data) = true; }, &gone);
    }
    GObject* object;
    bool gone = false;
};

TEST(GObjectRef, AdoptsOrTakesItsOwnReference) {
    Watched w;
    {
        GObjectRef<GObject> adopted = GObjectRef<GObject>::adopt(w.object);
        EXPECT_EQ(refs(w.object), 1u);
        {
            GObjectRef<GObject> second = GObjectRef<GObject>::ref(w.object);
            EXPECT_EQ(second.get(), w.object);
            EXPECT_EQ(refs(w.object), 2u);
        }
        EXPECT_EQ(refs(w.object), 1u);
        EXPECT_FALSE(w.gone);
    }
    EXPECT_TRUE(w.gone);
}

TEST(GObjectRef, MovesAndReleasesWithoutCounting) {
    Watched w;
    GObjectRef<GObject> first = GObjectRef<GObject>::adopt(w.object);
    GObjectRef<GObject> moved(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(moved.get(), w.object);
    GObjectRef<GObject> assigned;
    assigned = std::move(moved);
    EXPECT_EQ(refs(w.object), 1u);
    GObject* released = assigned.release();
    EXPECT_FALSE(assigned);
    EXPECT_EQ(refs(released), 1u);
    EXPECT_FALSE(w.gone);
    g_object_unref(released);
    EXPECT_TRUE(w.gone);
}

TEST(GObjectRef, GivesUpTheOldReferenceWhenReplaced) {
    Watched a, b;
    GObjectRef<GObject> held = GObjectRef<GObject>::adopt(a.object);
    held = GObjectRef<GObject>::adopt(b.object);
    EXPECT_TRUE(a.gone);
    EXPECT_EQ(refs(b.object), 1u);
    held.reset();
    EXPECT_TRUE(b.gone);
    EXPECT_EQ(held.get(), nullptr);
    held.reset(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
    EXPECT_TRUE(held);
}

TEST(GObjectRef, RefOfNothingHoldsNothing) {
    GObjectRef<GObject> none = GObjectRef<GObject>::ref(nullptr);
    EXPECT_FALSE(none);
}

}  // namespace
}  // namespace ondessa
