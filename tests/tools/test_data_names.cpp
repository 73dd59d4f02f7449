// The shipped data set is whole: every file that its tracks' files and the
// bike table name is there and opens through the game's own search.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "bike/bike_info.h"
#include "common/read_file.h"
#include "common/scoped_env.h"
#include "common/temp_folder.h"
#include "resources/data_dir.h"
#include "resources/stream.h"

namespace fs = std::filesystem;

namespace {

// The data names ("@...") in a track's text file: whole words, or the rest
// of a word after a billboard's colour ("#e02020#@...") or a key
// ("texture=@...").
void add_data_names(const std::string &text, const std::string &source, std::map<std::string, std::string> *names)
{
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        size_t at = word.find('@');
        if (at == std::string::npos || (at > 0 && word[at - 1] != '#' && word[at - 1] != '='))
            continue;
        std::string name = word.substr(at);
        while (!name.empty() && name.back() == '"')
            name.pop_back();
        names->emplace(name, source);
    }
}

}  // namespace

TEST(ShippedData, EveryFileItsTracksAndBikesNameOpens)
{
    // The game folder alone: an empty home folder, so nothing the tests or a
    // player left there can stand in for a missing file.
    testsupport::TempFolder home("rl_data_names");
    testsupport::ScopedEnv game_folder("RL_HOME", RL_GAME_DIR);
    testsupport::ScopedEnv data_home("XDG_DATA_HOME", home.path().c_str());
    data_dir_reset();

    std::map<std::string, std::string> names;  // data name -> where it is named
    // The tracks' files without an extension are their text files (tileinfo,
    // billboards, statues, decals, flaggers, lighting, ...); the binary ones
    // (tile map, lines) hold a zero byte and are passed over.
    int text_files = 0;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(RL_GAME_DIR)) {
        if (!entry.is_regular_file() || entry.path().has_extension() || entry.path().parent_path() == RL_GAME_DIR)
            continue;
        std::string text = testsupport::read_file(entry.path());
        if (text.find('\0') != std::string::npos)
            continue;
        text_files++;
        add_data_names(text, fs::relative(entry.path(), RL_GAME_DIR).string(), &names);
    }
    size_t from_tracks = names.size();
    for (int i = 0; bike_info_table[i]; i++) {
        const BikeInfo *b = bike_info_table[i];
        for (const char *name :
             {b->frame_model, b->frame_shape, b->bike_texture, b->fork_upper_model, b->fork_upper_shape,
              b->fork_lower_model, b->fork_lower_shape, b->swingarm_model, b->swingarm_shape, b->front_wheel_model,
              b->front_wheel_shape, b->rear_wheel_model, b->rear_wheel_shape, b->wheels_texture, b->rider_head_model,
              b->rider_head_texture, b->rider_body_model, b->rider_body_fp_model, b->rider_shape,
              b->rider_body_texture, b->side_plates_model, b->front_plate_model, b->rider_plate_model})
            if (name)
                names.emplace(name, std::string("bike ") + b->name);
    }
    // Both tracks, each with its ground, objects and lighting, and every bike.
    EXPECT_GE(text_files, 12);
    EXPECT_GT(from_tracks, 30u);
    EXPECT_GT(names.size(), from_tracks + 60);

    for (const auto &[name, source] : names) {
        StreamPtr stream(stream_open(name.c_str(), "rb"));
        EXPECT_TRUE(stream && stream_getc(stream.get()) >= 0) << name << ", named by " << source;
    }
    data_dir_reset();
}
