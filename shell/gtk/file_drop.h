// Files dragged onto a view from another program: each drop hands its local paths on once. Drags
// the page started itself stay with WebKit.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace vistelo::gtk {

class FileDrop {
  public:
    using Deliver = std::function<void(std::vector<std::string> paths)>;

    // Main thread. Listens for drops on `target`, which must outlive this object's use.
    FileDrop(GtkWidget* target, Deliver on_drop);

  private:
    void deliver();

    static void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint,
                             guint, gpointer self);
    static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self);

    Deliver deliver_;
    // The drag the paths came with; the view asks for them while the drag moves over it, and the
    // drop itself may come before or after they arrive.
    GdkDragContext* context_ = nullptr;
    std::vector<std::string> paths_;
    bool pending_ = false;
};

}  // namespace vistelo::gtk
