// Fixture for the model tests: a current GL context, the log in a file of
// the test's own, and two fresh data folders. Models loaded by a test are
// stamped with a generation of its own and purged when it ends.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "data_folder_fixture.h"
#include "resources/model.h"
#include "resources/shared_state.h"
#include "test_gl_context.h"

class ModelTest : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        root_ = testdata::make_temp_dir("model");
        xdg_.emplace("XDG_DATA_HOME", (root_ + "/xdg").c_str());
        rl_home_.emplace("RL_HOME", (root_ + "/game").c_str());
        std::filesystem::create_directories(root_ + "/game");
        data_dir_reset();
        saved_options_ = options;
        options.lod_bias = 0;
        options.lod_scale = 1;
        options.no_vertex_arrays = 0;
        camera = Camera{};
        model_generation++;
    }
    void TearDown() override
    {
        model_generation++;
        models_purge_stale();
        options = saved_options_;
        data_dir_reset();
        rl_home_.reset();
        xdg_.reset();
        std::filesystem::remove_all(root_);
        GlTest::TearDown();
    }

    // Writes a file into the game data folder; returns its "@" name.
    std::string data_file(const std::string &data_name, const std::string &bytes)
    {
        testdata::write_file(game() + data_name, bytes);
        data_dir_reset();  // the file index is built afresh on the next lookup
        return "@" + data_name;
    }
    std::string game() const { return root_ + "/game/"; }
    std::string root() const { return root_; }

private:
    std::string root_;
    std::optional<testdata::ScopedEnv> xdg_, rl_home_;
    StartOptions saved_options_{};
};

// Counting helpers over a mesh chain.
inline int mesh_count(const Model *model)
{
    int n = 0;
    for (; model; model = model->next_mesh)
        n++;
    return n;
}
