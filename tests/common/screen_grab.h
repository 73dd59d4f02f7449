// Test support: the screen of an X display read back through ffmpeg.
#pragma once

#include <cstdlib>
#include <string>

#include "common/read_file.h"

namespace testsupport {

// The display's top-left width x height pixels as RGB bytes, top row first
// (written to path on the way); empty when they could not be read.
inline std::string grab_screen(const std::string &display, int width, int height, const std::string &path)
{
    const std::string command = "ffmpeg -v error -y -f x11grab -video_size " + std::to_string(width) + "x" +
                                std::to_string(height) + " -i '" + display +
                                "' -frames:v 1 -f rawvideo -pix_fmt rgb24 '" + path + "'";
    if (std::system(command.c_str()) != 0)
        return "";
    std::string screen = read_file(path);
    return screen.size() == static_cast<size_t>(width) * height * 3 ? screen : "";
}

}  // namespace testsupport
