// Windows and a tray that record what the commands did to them.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/tray.h"
#include "shell/window.h"

namespace vistelo::fakes {

class FakeWindow : public Window {
  public:
    explicit FakeWindow(std::string label) : label_(std::move(label)) {}
    std::string label() const override { return label_; }
    void set_background_color(Rgba color) override { background = color; }

    std::optional<Rgba> background;

  private:
    std::string label_;
};

class FakeWindows : public Windows {
  public:
    FakeWindow& add(const std::string& label) {
        auto& w = windows_[label];
        w = std::make_unique<FakeWindow>(label);
        return *w;
    }
    Window* find(const std::string& label) override {
        auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : it->second.get();
    }

  private:
    std::map<std::string, std::unique_ptr<FakeWindow>> windows_;
};

class FakeTray : public Tray {
  public:
    Result<void> build() override {
        ++builds;
        if (build_error) return fail(*build_error);
        present = true;
        return ok();
    }
    void remove() override {
        ++removes;
        present = false;
        if (on_remove) on_remove();
    }
    bool exists() const override { return present; }

    std::optional<std::string> build_error;  // set: build() fails with this text
    std::function<void()> on_remove;         // runs inside remove()
    bool present = false;
    int builds = 0;
    int removes = 0;
};

}  // namespace vistelo::fakes
