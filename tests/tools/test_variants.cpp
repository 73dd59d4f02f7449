// The recoloured graphics of the data set: every rider, helmet, bike and
// wheel texture has three variants that decode and differ from each other,
// the Bike Setup choices offer them, and the robots of the roster ride in
// them without any group falling back to the stock graphics.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_info.h"
#include "bike/bike_scene.h"
#include "bike/physics_world.h"
#include "game/game_state.h"
#include "game/race.h"
#include "game/settings.h"
#include "game/startup.h"
#include "menu/menu_state.h"
#include "resources/data_dir.h"
#include "resources/data_folder_fixture.h"
#include "resources/helpers.h"
#include "resources/image.h"
#include "resources/shared_state.h"
#include "resources/test_gl_context.h"
#include "resources/texture.h"
#include "terrain/terrain.h"
#include "track/track.h"

namespace {

constexpr int VARIANTS = 3;

// "@wheels.png" and 2 give "@wheels-alt2.png".
std::string variant_of(const std::string &stock, int n)
{
    size_t dot = stock.rfind('.');
    return stock.substr(0, dot) + "-alt" + std::to_string(n) + stock.substr(dot);
}

// The stock texture of each group the variants recolour, by data name.
std::set<std::string> stock_textures()
{
    std::set<std::string> names;
    for (int i = 0; bike_info_table[i]; i++) {
        const BikeInfo *b = bike_info_table[i];
        for (const char *name : {b->bike_texture, b->wheels_texture, b->rider_body_texture, b->rider_head_texture})
            names.insert(name);
    }
    return names;
}

struct Decoded {
    bool ok = false;
    int width = 0, height = 0, channels = 0;
    std::vector<unsigned char> level0;
};

Decoded decode(const std::string &name)
{
    Decoded d;
    unsigned char *pixels = nullptr;
    if (!image_read_png(name.c_str(), &pixels, &d.width, &d.height, &d.channels))
        return d;
    d.level0.assign(pixels, pixels + static_cast<size_t>(d.width) * d.height * d.channels);
    std::free(pixels);
    d.ok = true;
    return d;
}

// The share of texels where some channel differs by more than a shade: a
// recolour changes whole cells, the grain alone changes none.
double repainted_share(const Decoded &a, const Decoded &b)
{
    size_t texels = a.level0.size() / a.channels, changed = 0;
    for (size_t t = 0; t < texels; t++)
        for (int c = 0; c < a.channels; c++)
            if (std::abs(a.level0[t * a.channels + c] - b.level0[t * b.channels + c]) > 40) {
                changed++;
                break;
            }
    return static_cast<double>(changed) / texels;
}

class GameData : public ::testing::Test {
protected:
    void SetUp() override
    {
        game_.emplace("RL_HOME", RL_GAME_DIR);
        data_dir_reset();
    }
    void TearDown() override
    {
        game_.reset();
        data_dir_reset();
    }
    std::optional<testdata::ScopedEnv> game_;
};

TEST_F(GameData, EveryStockTextureHasThreeDistinctRecolours)
{
    std::set<std::string> stock = stock_textures();
    EXPECT_GE(stock.size(), 12u);  // ten bike paints, wheels, gear and helmet
    for (const std::string &name : stock) {
        SCOPED_TRACE(name);
        std::vector<Decoded> paints = {decode(name)};
        for (int n = 1; n <= VARIANTS; n++)
            paints.push_back(decode(variant_of(name, n)));
        for (size_t i = 0; i < paints.size(); i++) {
            ASSERT_TRUE(paints[i].ok) << "variant " << i;
            // The same layout: the models' texture coordinates fit every paint.
            EXPECT_EQ(paints[i].width, paints[0].width);
            EXPECT_EQ(paints[i].height, paints[0].height);
            EXPECT_EQ(paints[i].channels, paints[0].channels);
        }
        for (size_t i = 0; i < paints.size(); i++)
            for (size_t j = i + 1; j < paints.size(); j++)
                EXPECT_GT(repainted_share(paints[i], paints[j]), 0.05) << "variants " << i << " and " << j;
    }
}

// Each graphics choice of the Bike Setup page lists "default" and the three
// variants, each path a texture that decodes.
TEST_F(GameData, GraphicsChoicesOfferTheVariants)
{
    std::set<std::string> prefixes = {"rider_body-", "rider_head-", "wheels-"};
    for (const char *prefix : bike_graphics_prefixes)
        prefixes.insert(prefix);
    EXPECT_EQ(prefixes.size(), 12u);
    DynArray paths{}, names{};
    for (const std::string &prefix : prefixes) {
        SCOPED_TRACE(prefix);
        MenuChoice choice{"Graphics", nullptr, 0, 0, {0, 0, 0, 0}};
        settings_fill_graphics_choice(&choice, &paths, &names, prefix.c_str());
        ASSERT_EQ(choice.count, 1 + VARIANTS);
        EXPECT_STREQ(choice.options[0], "default");
        EXPECT_EQ(dynarray_ptr_at(&paths, 0), nullptr);
        for (int n = 1; n <= VARIANTS; n++) {
            std::string want = "@" + prefix + "alt" + std::to_string(n) + ".png";
            EXPECT_EQ(choice.options[n], "alt" + std::to_string(n));
            const char *path = static_cast<const char *>(dynarray_ptr_at(&paths, n));
            ASSERT_NE(path, nullptr);
            EXPECT_EQ(path, want);
            EXPECT_TRUE(decode(path).ok) << path;
        }
    }
    dynarray_free(&paths);
    dynarray_free(&names);
}

// All eighty robots of the roster on the default track, forty at a time,
// with their textures loaded as in a race: every group keeps the graphics
// the roster gave it, and nothing is missing.
class RosterRace : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        game_.emplace("RL_HOME", RL_GAME_DIR);
        data_dir_reset();
        ASSERT_TRUE(bike_scene_find_data());
        settings_reset();
        terrain_gl_uploads = 0;
        bike_gl_uploads = 1;
        // A texture that cannot be opened says so on the console.
        saved_verbose_ = options.verbose;
        options.verbose = 1;
        static const char *dirs[] = {"rabbithill"};
        game.track_dirs = dirs;
        game.track_count = 1;
        game.terrain = &terrain_storage;
        game.window = nullptr;
        settings.track.index = 0;
        startup_install_track_hooks();
        physics_world_create();
    }
    void TearDown() override
    {
        race_free_bikes();
        free_track();
        physics_world_destroy();
        bike_gl_uploads = 0;
        options.verbose = saved_verbose_;
        game_.reset();
        data_dir_reset();
        GlTest::TearDown();
    }
    std::optional<testdata::ScopedEnv> game_;
    int saved_verbose_ = 0;
};

// The variant number of a texture name "<stock base>-altN.png", 0 for the
// stock name itself, -1 for anything else.
int variant_number(const char *loaded, const char *stock)
{
    if (!loaded)
        return -1;
    if (std::strcmp(loaded, stock) == 0)
        return 0;
    for (int n = 1; n <= VARIANTS; n++)
        if (variant_of(stock, n) == loaded)
            return n;
    return -1;
}

// The textures the console reports as not opened (the optional normal and
// specular maps are looked for without a word, so any name here is missing).
std::set<std::string> unopened_textures(const std::string &log)
{
    const std::string mark = "Can't open texture \"";
    std::set<std::string> names;
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        size_t start = at + mark.size(), end = log.find('"', start);
        names.insert(log.substr(start, end - start));
    }
    return names;
}

TEST_F(RosterRace, EveryRobotRidesInItsOwnGraphics)
{
    // Variants seen by group: bike, wheels, gear, helmet.
    std::map<std::string, std::set<int>> seen;
    for (int first = 0; first < ROBOT_ROSTER_SIZE; first += MAX_BIKES) {
        int slots[MAX_BIKES];
        for (int i = 0; i < MAX_BIKES; i++)
            slots[i] = SLOT_ROBOT_NUMBER_BASE + std::atoi(robot_roster_number(first + i));
        start_race(slots, 0, 0, 0, 1, 0);
        for (int i = 0; i < MAX_BIKES; i++) {
            const Bike *bike = race.bikes[i];
            ASSERT_NE(bike, nullptr) << i;
            SCOPED_TRACE(bike->number);
            const BikeInfo *record = bike_info_lookup(bike->info.name);
            ASSERT_NE(record, nullptr);
            struct Group {
                const char *name;
                unsigned texture;
                const char *stock;
            } groups[] = {
                {"bike", bike->bike_texture, record->bike_texture},
                {"wheels", bike->wheels_texture, record->wheels_texture},
                {"gear", bike->rider_body_texture, record->rider_body_texture},
                {"helmet", bike->rider_head_texture, record->rider_head_texture},
            };
            for (const Group &g : groups) {
                ASSERT_NE(g.texture, 0u) << g.name;
                int n = variant_number(texture_name(g.texture), g.stock);
                EXPECT_GE(n, 0) << g.name << ": " << texture_name(g.texture);
                seen[g.name].insert(n);
            }
            // Every model of the bike is there.
            for (const Model *model :
                 {bike->frame_model, bike->side_plates_model, bike->fork_upper_model, bike->front_plate_model,
                  bike->fork_lower_model, bike->swingarm_model, bike->front_wheel_model, bike->rear_wheel_model,
                  bike->rider_body_model, bike->rider_plate_model, bike->rider_body_fp_model, bike->rider_head_model})
                EXPECT_NE(model, nullptr);
        }
        race_free_bikes();
    }
    // The roster paints every group in variants, and no group fell back:
    // a texture that did not open or a missing model says so on the console.
    for (const char *group : {"bike", "wheels", "gear", "helmet"})
        EXPECT_GT(seen[group].size(), 1u) << group;
    std::string log = log_text();
    EXPECT_EQ(unopened_textures(log), std::set<std::string>{});
    EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
}

}  // namespace
