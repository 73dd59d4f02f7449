// The editor's keys and panel on the synthetic field: what each event
// returns and shows, the panel's clicks, the drags that end when a menu
// takes the button's release, and the buttons as the main loop hands them
// over, each at its own position.
#include <cmath>
#include <string>

#include "editor_fixture.h"
#include "game/controls.h"
#include "game/main_loop.h"
#include "menu/menu_state.h"
#include "platform/kova_input.h"

using editor_test::EditorField;

namespace {

constexpr int TOOL_BUTTON = 0x1001;
constexpr int PAN_BUTTON = 0x1002;
constexpr int LEFT_KEY = 0x1003;

class EditorKeys : public EditorField {
protected:
    void SetUp() override
    {
        EditorField::SetUp();
        menu_keys.cursor_left = TOOL_BUTTON;
        menu_keys.cursor_right = PAN_BUTTON;
        menu_keys.left = LEFT_KEY;
        menu.page = MENU_CLOSED;
    }
    void TearDown() override
    {
        menu.page = MENU_CLOSED;
        EditorField::TearDown();
    }
    // The pointer over panel row `row`, left or right half.
    static void panel(int row, bool right)
    {
        game.mouse_x = right ? 60 : 10;
        game.mouse_y = row * 8 + 4;
    }
};

}  // namespace

TEST_F(EditorKeys, KeysReturnAndShowWhatTheyDid)
{
    struct Case {
        int tool;
        int code, pressed;
        int used;
        const char *status;  // NULL: not checked
    };
    const Case cases[] = {
        {TOOL_RAISE, 0x08, 1, 1, "No more undo levels!"},  // right after the load
        {TOOL_RAISE, '9', 1, 1, "OK"},                     // a new tool: commit step
        {TOOL_TIMING_GATE, '9', 1, 1, "Pressed 0x39 ('9')"},
        {TOOL_STATUES, 'X', 1, 0, "Pressed 0x58 ('X')"},
        {TOOL_TIMING_GATE, 'd', 1, 0, nullptr},
        {TOOL_RAISE, 'q', 1, 0, "Pressed 0x71 ('q')"},
        {TOOL_RAISE, 0x01, 1, 0, "Pressed 0x01"},
        {TOOL_RAISE, ' ', 1, 0, "Pressed 0x20 (' ')"},
        {TOOL_RAISE, LEFT_KEY, 0, 0, nullptr},  // an arrow's release
        {TOOL_RAISE, LEFT_KEY, 1, 1, nullptr},
        {TOOL_RAISE, 'u', 1, 1, "OK"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        editor.tool = c.tool;
        EXPECT_EQ(editor_handle_key(c.code, c.pressed), c.used);
        if (c.status) {
            EXPECT_STREQ(editor.status, c.status);
        }
    }
}

TEST_F(EditorKeys, ViewZoomAndStrengthKeys)
{
    editor.view_x = 100;
    editor_handle_key(LEFT_KEY, 1);
    EXPECT_FLOAT_EQ(editor.view_x, 100 - 256.0f / 4);
    editor_handle_key('=', 1);
    EXPECT_FLOAT_EQ(editor.zoom, 1.5f);
    editor_handle_key(LEFT_KEY, 1);
    EXPECT_FLOAT_EQ(editor.view_x, 100 - 256.0f / 4 - 256.0f / 1.5f / 4);
    editor_handle_key('-', 1);
    EXPECT_FLOAT_EQ(editor.zoom, 1.0f);
    for (int i = 0; i < 10; i++)
        editor_handle_key(']', 1);
    EXPECT_FLOAT_EQ(editor.strength, 256);  // held at the extent
    editor_handle_key('[', 1);
    EXPECT_FLOAT_EQ(editor.strength, 128);
    // Panning: the map follows the pointer.
    cursor(50, 50);
    editor_handle_key(PAN_BUTTON, 1);
    cursor(60, 45);
    editor_tick();
    EXPECT_FLOAT_EQ(editor.view_x, 100 - 256.0f / 4 - 256.0f / 1.5f / 4 - 10);
    EXPECT_FLOAT_EQ(editor.view_z, 5);
    editor_handle_key(PAN_BUTTON, 0);
    EXPECT_EQ(editor.pan_held, 0);
}

TEST_F(EditorKeys, PanelClicksAreUsedUpAndNeverHoldTheTool)
{
    panel(3, false);
    EXPECT_EQ(editor_handle_key(TOOL_BUTTON, 1), 1);
    EXPECT_EQ(editor.tool, TOOL_SMUDGE);
    EXPECT_EQ(editor.tool_held, 0);
    EXPECT_EQ(editor_handle_key(TOOL_BUTTON, 0), 1);
    struct Case {
        int row;
        bool right;
        float EditorState::*field;
        float expect;
    };
    editor.strength = 8;
    const Case cases[] = {
        {19, true, &EditorState::strength, 16},   {19, false, &EditorState::strength, 8},
        {20, true, &EditorState::focus, 0.25f},   {20, false, &EditorState::focus, 0.125f},
        {20, false, &EditorState::focus, 0},      {20, false, &EditorState::focus, 0},
        {21, true, &EditorState::radius, 64},     {21, false, &EditorState::radius, 56},
        {18, true, &EditorState::zoom, 1.5f},     {18, false, &EditorState::zoom, 1},
    };
    for (const Case &c : cases) {
        panel(c.row, c.right);
        EXPECT_EQ(editor_handle_key(TOOL_BUTTON, 1), 1);
        editor_handle_key(TOOL_BUTTON, 0);
        EXPECT_FLOAT_EQ(editor.*c.field, c.expect) << c.row << (c.right ? " right" : " left");
    }
    for (int i = 0; i < 3; i++) {
        panel(16, false);
        editor_handle_key(TOOL_BUTTON, 1);
    }
    EXPECT_EQ(editor.submode, SUBMODE_ASSIGN);
    // A row without an action uses the press up all the same.
    const std::vector<float> before = heights();
    panel(30, true);
    EXPECT_EQ(editor_handle_key(TOOL_BUTTON, 1), 1);
    EXPECT_EQ(editor.tool_held, 0);
    // Column 13 is the map.
    game.mouse_x = 105;
    game.mouse_y = 100;
    editor_select_tool(TOOL_RAISE);
    EXPECT_EQ(editor_handle_key(TOOL_BUTTON, 1), 1);
    EXPECT_EQ(editor.tool_held, 1);
    editor_handle_key(TOOL_BUTTON, 0);
    EXPECT_EQ(heights(), before);
}

// A menu opened over the editor takes the button's release: the drag ends
// and its release step runs instead of the tool staying held.
TEST_F(EditorKeys, AMenuOverTheEditorEndsTheDrag)
{
    editor.radius = 4;
    cursor(100, 100);
    editor_handle_key(TOOL_BUTTON, 1);
    editor_tick();
    EXPECT_EQ(editor.commit_pending, 1);
    editor_handle_key(PAN_BUTTON, 1);
    menu.page = MENU_PAGE_MAIN;
    editor_tick();
    EXPECT_EQ(editor.tool_held, 0);
    EXPECT_EQ(editor.pan_held, 0);
    EXPECT_EQ(editor.commit_pending, 0);
    const float raised = height(100, 100);
    menu.page = MENU_CLOSED;
    cursor(150, 150);
    for (int i = 0; i < 40; i++)
        editor_tick();
    EXPECT_FLOAT_EQ(height(150, 150), 0);
    EXPECT_FLOAT_EQ(height(100, 100), raised);
}

// Zooming far out and far in, by the keys or the panel, stops at the zoom's
// bounds: the cursor point, the brush and the drawn rows stay finite, and a
// Raise under the cursor still lifts the vertex there and nothing far off.
TEST_F(EditorKeys, ZoomStaysBoundedAndBrushesStillWork)
{
    const struct {
        const char *way;
        bool out;
        int code;  // a key, or 0 for the panel's zoom row
    } ways[] = {{"'-'", true, '-'}, {"'='", false, '='}, {"panel left", true, 0}, {"panel right", false, 0}};
    for (const auto &w : ways) {
        SCOPED_TRACE(w.way);
        restart([](int, int) { return 0.0f; });
        for (int i = 0; i < 400; i++) {
            if (w.code) {
                editor_handle_key(w.code, 1);
            } else {
                panel(18, !w.out);
                editor_handle_key(TOOL_BUTTON, 1);
                editor_handle_key(TOOL_BUTTON, 0);
            }
        }
        EXPECT_FLOAT_EQ(editor.zoom, w.out ? EDITOR_ZOOM_MIN : EDITOR_ZOOM_MAX);
        // The cursor in the middle of the window over vertex (100, 100).
        editor.view_x = editor.view_z = 100;
        game.mouse_x = game.mouse_y = 128;
        float cx, cz;
        editor_mouse_world(&cx, &cz);
        EXPECT_FLOAT_EQ(cx, 100);
        EXPECT_FLOAT_EQ(cz, 100);
        EXPECT_TRUE(std::isfinite(editor.radius * editor_pixel_feet()));
        editor.radius = 1;
        editor.focus = 1;
        editor_select_tool(TOOL_RAISE);
        editor_handle_key(TOOL_BUTTON, 1);
        editor_tick();
        editor_handle_key(TOOL_BUTTON, 0);
        EXPECT_FLOAT_EQ(height(100, 100), 8);
        EXPECT_TRUE(all_finite());
        // Far out one pixel spans 16 ft, far in 1/1024 ft.
        EXPECT_FLOAT_EQ(height(110, 100), w.out ? 8 : 0);
        EXPECT_FLOAT_EQ(height(140, 100), 0);
        // Back again from the bound in one step.
        editor_handle_key(w.out ? '=' : '-', 1);
        EXPECT_FLOAT_EQ(editor.zoom, w.out ? EDITOR_ZOOM_MIN * 1.5f : EDITOR_ZOOM_MAX * 2 / 3);
    }
}

// The view centre stays within one field width of the field, however often
// the arrows are pressed or the map is dragged: so the cursor, and with it a
// gradient's end dragged along while panning, stays within reach.
TEST_F(EditorKeys, ViewStaysNearTheField)
{
    const float extent = 256;
    for (int i = 0; i < 40; i++)
        editor_handle_key('-', 1);
    for (int i = 0; i < 1000; i++)
        editor_handle_key(LEFT_KEY, 1);
    EXPECT_FLOAT_EQ(editor.view_x, -extent);
    // Gradient end B taken at the pointer and the map dragged far the other
    // way, a window width a tick.
    editor_select_tool(TOOL_GRADIENT_PLACEMENT);
    float cx, cz;
    editor_mouse_world(&cx, &cz);
    editor.gradient_b[0] = cx;
    editor.gradient_b[1] = cz;
    editor_handle_key(TOOL_BUTTON, 1);
    ASSERT_EQ(editor.grab, 2);
    for (int i = 0; i < 1000; i++) {
        cursor(100, 100);
        editor_handle_key(PAN_BUTTON, 1);
        cursor(-100, -100);
        editor_tick();
        editor_handle_key(PAN_BUTTON, 0);
    }
    EXPECT_FLOAT_EQ(editor.view_x, 2 * extent);
    EXPECT_FLOAT_EQ(editor.view_z, 2 * extent);
    editor_handle_key(TOOL_BUTTON, 0);
    // The window spans 16 field widths: B lies at most 8 beyond the view.
    EXPECT_LE(editor.gradient_b[0], 2 * extent + 8 * extent);
    EXPECT_GT(editor.profile_count, 0);
    EXPECT_LE(editor.profile[editor.profile_count - 1].d, 20 * extent);
}

// ---- Buttons through the main loop ----

namespace {

// The editor view of the main loop: each tick takes every queued event.
class EditorLoop : public EditorKeys {
protected:
    void SetUp() override
    {
        EditorKeys::SetUp();
        drain();
        loop.view = VIEW_EDITOR;
        loop.last_page = MENU_CLOSED;
        loop.timing.tick_length = TICK_LENGTH;
        loop.now = 100;
    }
    void TearDown() override
    {
        drain();
        EditorKeys::TearDown();
    }
    static void drain()
    {
        int code, pressed;
        while (kova_read_event(nullptr, &code, &pressed)) {
        }
    }
    // A button event at the ground point (x, z), stamped before the tick.
    static void button(int code, int pressed, int x, int z)
    {
        const KovaEventPoint at = {1, x + 128, z + 128};
        kova_push_event(code, pressed, 50, 0, &at);
    }
    void tick() { main_loop_tick(&loop); }
    MainLoop loop{};
};

}  // namespace

// However the events fall against the frames, each press and release acts
// where it was made, not where the frame last saw the pointer, and what a
// press starts has a tick before a release that came along with it.
TEST_F(EditorLoop, ButtonsActWhereTheyWentDownAndUpHoweverTheFramesFall)
{
    const std::vector<float> flat = heights();
    // The frame saw the pointer on the map; the click came over "Lower".
    cursor(100, 100);
    button(TOOL_BUTTON, 1, 10 - 128, 1 * 8 + 4 - 128);
    button(TOOL_BUTTON, 0, 10 - 128, 1 * 8 + 4 - 128);
    tick();
    tick();
    EXPECT_EQ(editor.tool, TOOL_LOWER);
    EXPECT_EQ(editor.tool_held, 0);
    EXPECT_EQ(heights(), flat) << "the click reached the map";

    // A Raise clicked at (100, 100) in a slow frame that brought the press
    // and the release at once: the press and the brush's first application
    // have their tick, the release the next.
    editor_select_tool(TOOL_RAISE);
    editor.radius = 4;
    cursor(20, 20);
    button(TOOL_BUTTON, 1, 100, 100);
    button(TOOL_BUTTON, 0, 100, 100);
    tick();
    EXPECT_EQ(editor.tool_held, 1);
    tick();
    EXPECT_EQ(editor.tool_held, 0);
    EXPECT_EQ(editor.commit_pending, 0);
    EXPECT_FLOAT_EQ(height(100, 100), 8);
    EXPECT_FLOAT_EQ(height(20, 20), 0);

    // A drag ends where the button came up: gradient point A taken at
    // (60, 60) and let go at (80, 90) with no tick between.
    editor_select_tool(TOOL_GRADIENT_PLACEMENT);
    editor.gradient_a[0] = editor.gradient_a[1] = 60;
    editor.gradient_b[0] = 120;
    editor.gradient_b[1] = 60;
    editor.profile_count = 0;
    button(TOOL_BUTTON, 1, 60, 60);
    button(TOOL_BUTTON, 0, 80, 90);
    tick();
    tick();
    EXPECT_FLOAT_EQ(editor.gradient_a[0], 80);
    EXPECT_FLOAT_EQ(editor.gradient_a[1], 90);
    EXPECT_GT(editor.profile_count, 0) << "the release samples the new line";

    // So does the pan: taken at (50, 50), let go at (60, 45).
    const float view_x = editor.view_x, view_z = editor.view_z;
    button(PAN_BUTTON, 1, 50, 50);
    button(PAN_BUTTON, 0, 60, 45);
    tick();
    tick();
    EXPECT_EQ(editor.pan_held, 0);
    EXPECT_FLOAT_EQ(editor.view_x, view_x - 10);
    EXPECT_FLOAT_EQ(editor.view_z, view_z + 5);
}
