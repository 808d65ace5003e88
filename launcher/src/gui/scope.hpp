#pragma once
// scope: Dear ImGui's paired calls as scope guards. What a guard pushes or begins is popped or ended
// when the guard goes away, so no count of pops has to match the pushes above it. Main thread only,
// inside a frame; a guard ends before the window it was made in.

#include <imgui.h>

namespace launcher::gui::scope {

// Style variables, style colours, a font and a text wrap position, pushed one call at a time
// (`style.var(...).colour(...)`) and all popped together at the end of the scope.
class Style {
 public:
  Style() = default;
  Style(const Style&) = delete;
  Style& operator=(const Style&) = delete;
  ~Style() {
    if (wrap_) ImGui::PopTextWrapPos();
    if (font_) ImGui::PopFont();
    if (colours_ > 0) ImGui::PopStyleColor(colours_);
    if (vars_ > 0) ImGui::PopStyleVar(vars_);
  }

  Style& var(ImGuiStyleVar id, float value) {
    ImGui::PushStyleVar(id, value);
    ++vars_;
    return *this;
  }
  Style& var(ImGuiStyleVar id, ImVec2 value) {
    ImGui::PushStyleVar(id, value);
    ++vars_;
    return *this;
  }
  Style& colour(ImGuiCol id, ImU32 value) {
    ImGui::PushStyleColor(id, value);
    ++colours_;
    return *this;
  }
  Style& colour(ImGuiCol id, const ImVec4& value) {
    ImGui::PushStyleColor(id, value);
    ++colours_;
    return *this;
  }
  // At most one font and one wrap position per guard.
  Style& font(ImFont* value) {
    if (font_) return *this;
    ImGui::PushFont(value);
    font_ = true;
    return *this;
  }
  Style& wrap(float position) {
    if (wrap_) return *this;
    ImGui::PushTextWrapPos(position);
    wrap_ = true;
    return *this;
  }

 private:
  int vars_ = 0;
  int colours_ = 0;
  bool font_ = false;
  bool wrap_ = false;
};

// An ID pushed for the scope.
class Id {
 public:
  explicit Id(const char* id) { ImGui::PushID(id); }
  Id(const Id&) = delete;
  Id& operator=(const Id&) = delete;
  ~Id() { ImGui::PopID(); }
};

// The items of the scope disabled while `disabled` holds.
class Disabled {
 public:
  explicit Disabled(bool disabled) : disabled_(disabled) {
    if (disabled_) ImGui::BeginDisabled();
  }
  Disabled(const Disabled&) = delete;
  Disabled& operator=(const Disabled&) = delete;
  ~Disabled() {
    if (disabled_) ImGui::EndDisabled();
  }

 private:
  bool disabled_;
};

// A clip rectangle of a draw list for the scope: `rect`, or the whole screen when none is given.
class Clip {
 public:
  Clip(ImDrawList* dl, ImVec2 min, ImVec2 max) : dl_(dl) { dl_->PushClipRect(min, max, true); }
  explicit Clip(ImDrawList* dl) : dl_(dl) { dl_->PushClipRectFullScreen(); }
  Clip(const Clip&) = delete;
  Clip& operator=(const Clip&) = delete;
  ~Clip() { dl_->PopClipRect(); }

 private:
  ImDrawList* dl_;
};

// A child window of `size` for the scope; its contents are drawn only while visible().
class Child {
 public:
  Child(const char* id, ImVec2 size, ImGuiWindowFlags flags) : visible_(ImGui::BeginChild(id, size, false, flags)) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { ImGui::EndChild(); }
  [[nodiscard]] bool visible() const { return visible_; }

 private:
  bool visible_;
};

// A tooltip window for the scope.
class Tooltip {
 public:
  Tooltip() { ImGui::BeginTooltip(); }
  Tooltip(const Tooltip&) = delete;
  Tooltip& operator=(const Tooltip&) = delete;
  ~Tooltip() { ImGui::EndTooltip(); }
};

}  // namespace launcher::gui::scope
