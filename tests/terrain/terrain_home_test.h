// A GL test with a home data folder of its own: terrain saves go there and
// are removed with it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "resources/data_dir.h"
#include "resources/data_folder_fixture.h"
#include "resources/test_gl_context.h"

class TerrainHomeTest : public GlTest {
protected:
    explicit TerrainHomeTest(const char *name) : name_(name) {}

    void SetUp() override
    {
        GlTest::SetUp();
        root_ = testdata::make_temp_dir(name_);
        xdg_.emplace("XDG_DATA_HOME", (root_ + "/xdg").c_str());
        data_dir_reset();
    }
    void TearDown() override
    {
        data_dir_reset();
        xdg_.reset();
        std::filesystem::remove_all(root_);
        GlTest::TearDown();
    }

    std::string root_;
    std::optional<testdata::ScopedEnv> xdg_;

private:
    const char *name_;
};
