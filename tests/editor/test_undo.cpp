// The undo ring as sequences of edits, commits and undos: after every step
// the heights and the shading equal the state recorded when that state was
// committed, however the edits overlap.
#include <string>
#include <vector>

#include "editor_fixture.h"
#include "game/controls.h"

using editor_test::EditorField;

namespace {

struct State {
    std::vector<float> heights;
    std::vector<unsigned char> shading;
};

class Undo : public EditorField {
protected:
    void SetUp() override
    {
        EditorField::SetUp();
        if (menu_keys.cursor_left == 0)
            menu_keys.cursor_left = 0x1001;
        restart([](int x, int z) { return static_cast<float>((x * 7 + z * 3) % 11); });
        editor.radius = 6;
        states.clear();
        states.push_back(now());
    }
    State now() const { return {heights(), shading()}; }
    // One Raise stroke at the n-th place (the places overlap), committed at
    // its release as the brushes are.
    void stroke(int n)
    {
        editor_select_tool(TOOL_RAISE);
        cursor(40 + 4 * n, 50 + 3 * (n % 3));
        editor_handle_key(menu_keys.cursor_left, 1);
        editor_tick();
        editor_handle_key(menu_keys.cursor_left, 0);
        states.push_back(now());
        if (states.size() > 8)
            states.erase(states.begin());
    }
    // An edit left pending: a gradient stroke, which does not commit.
    void pending_edit(int n)
    {
        editor_select_tool(TOOL_GRADIENT_LINEAR_ADD);
        editor.profile[0] = {0, 3};
        editor.profile_count = 1;
        editor.strength = 1;
        cursor(44 + 4 * n, 52);
        editor_handle_key(menu_keys.cursor_left, 1);
        editor_tick();
        editor_handle_key(menu_keys.cursor_left, 0);
        editor.strength = 8;
    }
    void undo()
    {
        editor_handle_key(0x08, 1);
        if (std::string(editor.status) == "Undo!" && !pending_dropped)
            states.pop_back();
        pending_dropped = false;
    }
    std::vector<State> states;
    bool pending_dropped = false;
};

}  // namespace

TEST_F(Undo, SequencesGiveBackTheCommittedStates)
{
    // e: a committed stroke; p: a pending edit; u: one undo; c: the commit key.
    struct Case {
        const char *steps;
        const char *last_status;
    };
    const Case cases[] = {
        {"eeuueu", "Undo!"},
        {"eeuueuu", "No more undo levels!"},
        {"eu", "Undo!"},
        {"u", "No more undo levels!"},
        {"eepu", "Undo!"},
        {"epcuu", "Undo!"},
        {"eeeeeeeeeuuuuuuu", "Undo!"},
        {"eeeeeeeeeuuuuuuuu", "No more undo levels!"},
        {"eueueu", "Undo!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.steps);
        TearDown();
        SetUp();
        int n = 0;
        for (const char *s = c.steps; *s; s++) {
            switch (*s) {
            case 'e':
                stroke(n++);
                break;
            case 'p':
                pending_edit(n++);
                ASSERT_EQ(editor.commit_pending, 1);
                ASSERT_NE(heights(), states.back().heights);
                pending_dropped = true;
                break;
            case 'c':
                editor_handle_key('u', 1);
                pending_dropped = false;
                states.push_back(now());
                if (states.size() > 8)
                    states.erase(states.begin());
                break;
            case 'u':
                undo();
                break;
            }
            if (*s == 'p')
                continue;
            ASSERT_EQ(heights(), states.back().heights) << "after step " << (s - c.steps);
            ASSERT_EQ(shading(), states.back().shading) << "after step " << (s - c.steps);
            for (int i = 0; i < editor_test::N * editor_test::N; i += 97)
                ASSERT_EQ(editor.snapshot[i], terrain_->heights[i]);
        }
        EXPECT_STREQ(editor.status, c.last_status);
    }
}

// A locked terrain (a multiplayer race) keeps its heights through an undo.
TEST_F(Undo, GoesThroughTheTerrainLock)
{
    stroke(0);
    const State edited = now();
    terrain_->locked = 1;
    editor_handle_key(0x08, 1);
    EXPECT_STREQ(editor.status, "Terrain locked!");
    EXPECT_EQ(heights(), edited.heights);
    terrain_->locked = 0;
    editor_handle_key(0x08, 1);
    EXPECT_STREQ(editor.status, "Undo!");
    EXPECT_EQ(heights(), states.front().heights);
}

// Each level holds only the rectangle its commit changed.
TEST_F(Undo, LevelsAreAsLargeAsTheirEdits)
{
    stroke(0);
    const UndoLevel &level = editor.undo[(editor.undo_next + EDITOR_UNDO_LEVELS - 1) % EDITOR_UNDO_LEVELS];
    const long vertices = static_cast<long>(level.rect.x1 - level.rect.x0 + 1) * (level.rect.z1 - level.rect.z0 + 1);
    EXPECT_GT(vertices, 0);
    EXPECT_LE(vertices, 16L * 16L);  // a brush of 6 ft radius, relit one vertex around
    // The level after the load is empty: nothing changed before it.
    const UndoLevel &first = editor.undo[(editor.undo_next + EDITOR_UNDO_LEVELS - 2) % EDITOR_UNDO_LEVELS];
    EXPECT_EQ(first.heights, nullptr);
}
