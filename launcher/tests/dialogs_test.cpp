// The dialogs' controls laid out by Dear ImGui without a window or a GPU: a context with the
// launcher's fonts and style, frames driven with a made-up mouse, and the geometry ImGui computed.

#include "gui/dialogs.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "gui/layout.hpp"
#include "gui/theme.hpp"

namespace {

namespace gui = launcher::gui;

class DialogsLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = {static_cast<float>(gui::layout::kWindowWidth), static_cast<float>(gui::layout::kWindowHeight)};
    ASSERT_TRUE(gui::install_fonts());
    gui::apply_style();
  }
  void TearDown() override { ImGui::DestroyContext(); }

  // One frame with the pointer at `mouse` and the left button held while `down`; `draw` runs in a
  // window at the screen's top-left corner without a margin.
  static void frame(ImVec2 mouse, bool down, const std::function<void()>& draw) {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60;
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({600, 660});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    (void)ImGui::Begin("test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleVar();  // the contents see the style's own margins, as in a dialog
    draw();
    ImGui::End();
    ImGui::Render();
  }
};

// The language list opened under its combo box has the inner margin of a list (the frame padding of
// the style, 9 above and below its entries), not that of a window (24).
TEST_F(DialogsLayoutTest, AnOpenDropDownListHasTheMarginOfAList) {
  std::optional<std::string> language;
  const auto draw = [&] { gui::language_combo_for_testing(language); };
  const ImVec2 on_combo{100, 17};  // the combo box is the window's first item, 300 by 34
  frame(on_combo, false, draw);
  frame(on_combo, true, draw);
  for (int i = 0; i < 3; ++i) frame(on_combo, false, draw);  // opened on release, then sized

  const ImGuiContext& g = *GImGui;
  ASSERT_EQ(g.OpenPopupStack.Size, 1) << "the list is open";
  const ImGuiWindow* list = g.OpenPopupStack[0].Window;
  ASSERT_NE(list, nullptr);
  const float blank = (list->Size.y - list->ContentSize.y) * 0.5f;
  EXPECT_EQ(blank, ImGui::GetStyle().FramePadding.y);
  EXPECT_LT(blank, 10.0f);
  EXPECT_GT(list->ContentSize.y, 3 * ImGui::GetFontSize()) << "automatic, English, Russian";
}

}  // namespace
