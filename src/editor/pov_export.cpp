// The POV-Ray scene of the loaded track.
#include "editor/pov_export.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "game/game_state.h"
#include "resources/data_dir.h"
#include "resources/model.h"
#include "resources/stream.h"
#include "resources/texture.h"
#include "terrain/terrain.h"
#include "track/track_objects.h"

namespace {

// What the scene declares from the track's names goes under a prefix of
// its own kind: POV-Ray's keywords are all lower case, so a model named
// "box" or a texture named "sphere" cannot take a keyword's place, and a
// model cannot take the name of a billboard macro or of the three objects
// the file declares for the including scene.
constexpr const char MODEL_PREFIX[] = "Model_";
constexpr const char BILLBOARD_PREFIX[] = "Billboard_";

// Set by a write into the scratch file that failed.
bool write_failed;

void put(Stream *out, const char *text)
{
    if (stream_puts(out, text) < 0)
        write_failed = true;
}

__attribute__((format(printf, 2, 3))) void print(Stream *out, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    if (stream_vprintf(out, format, args) < 0)
        write_failed = true;
    va_end(args);
}

// A mesh POV-Ray can parse: a mesh2 block needs vertices and faces.
const Model *exported_model(const Statue *statue)
{
    const Model *model = statue->model;
    if (!model || !model_name(model) || model->vertex_count <= 0 || model->triangle_count <= 0)
        return nullptr;
    return model;
}

// The name of a texture as the cache knows it, else the name the object
// was made with (a texture that failed to load keeps its name).
const char *texture_name_of(unsigned texture, const char *made_with)
{
    const char *name = texture ? texture_name(texture) : nullptr;
    if (!name || !name[0])
        name = made_with;
    return name && name[0] ? name : nullptr;
}

const char *without_marker(const char *name)
{
    return name[0] == '@' ? name + 1 : name;
}

// A POV-Ray string: a quote or a backslash in the text is escaped, so
// that a file name cannot end the string and be read as scene code.
void put_string(Stream *out, const char *text)
{
    std::string quoted = "\"";
    for (const char *c = text; *c; c++) {
        if (*c == '"' || *c == '\\')
            quoted += '\\';
        quoted += *c;
    }
    quoted += '"';
    put(out, quoted.c_str());
}

void put_identifier(Stream *out, const char *prefix, const char *name)
{
    put(out, prefix);
    pov_write_identifier(out, name);
}

void write_statues(Stream *out)
{
    const int count = track_objects.statues.count;
    if (count <= 0)
        return;

    // One declaration per model name, at its first statue.
    std::vector<unsigned char> marks(static_cast<size_t>(count + 7) / 8, 0);
    auto marked = [&marks](int k) { return (marks[static_cast<size_t>(k) / 8] >> (k % 8)) & 1; };
    for (int j = 0; j < count; j++) {
        const Model *model = exported_model(track_statue(j));
        if (marked(j) || !model)
            continue;
        const char *name = model_name(model);
        for (int k = j + 1; k < count; k++) {
            const Model *other = exported_model(track_statue(k));
            if (other && std::strcmp(model_name(other), name) == 0)
                marks[static_cast<size_t>(k) / 8] |= static_cast<unsigned char>(1 << (k % 8));
        }
        put(out, "#declare ");
        put_identifier(out, MODEL_PREFIX, name);
        put(out, " = ");
        model_export_pov(model, out);
    }

    put(out, "#declare statues = union {\n");
    for (int j = 0; j < count; j++) {
        const Statue *statue = track_statue(j);
        const Model *model = exported_model(statue);
        if (!model)
            continue;
        put(out, "\tobject {\n\t\t");
        put_identifier(out, MODEL_PREFIX, model_name(model));
        put(out, "\n");
        const char *texture = texture_name_of(statue->texture, statue->texture_name);
        if (texture) {
            size_t length = std::strlen(texture);
            bool ppm = length > 4 && std::strcmp(texture + length - 4, ".ppm") == 0;
            print(out, "\t\ttexture { uv_mapping pigment { image_map { %s ", ppm ? "ppm" : "png");
            put_string(out, without_marker(texture));
            put(out, "} } scale <1,-1,1> }\n");
        }
        const float(*m)[3] = statue->orientation;
        print(out, "\t\tmatrix <%f,%f,%f,%f,%f,%f,%f,%f,%f,0,0,0>\n", m[0][0], m[1][0], m[2][0], m[0][1],
                      m[1][1], m[2][1], m[0][2], m[1][2], m[2][2]);
        print(out, "\t\ttranslate <%f,%f,%f>\n", statue->position[0], statue->position[1],
                      statue->position[2]);
        put(out, "\t}\n");
    }
    put(out, "}\n");
}

void write_billboards(Stream *out)
{
    put(out, "#declare billboards = union {\n");
    for (int i = 0; i < track_objects.billboards.count; i++) {
        const Billboard *b = track_billboard(i);
        const char *texture = texture_name_of(b->texture, b->texture_name);
        if (!texture)
            continue;
        put(out, "object {\n\t");
        put_identifier(out, BILLBOARD_PREFIX, texture);
        print(out, "()\n\ttranslate <%f,%f,%f>\n", b->position[0], b->position[1], b->position[2]);
        put(out, "}\n");
    }
    put(out, "}\n");
}

// The unit height field of the saved 16-bit "terrain.png", turned over in z,
// moved back into 0..1 and stretched over the field and its height range.
void write_ground(Stream *out, const Terrain *terrain)
{
    put(out, "#declare ground = height_field {\n\tpng \"terrain.png\"\n");
    print(out, "\tscale <1, 1, -1>\n\ttranslate <0, 0, 1>\n\tscale <%f,%f,%f>\n", terrain->extent,
                  terrain->max_height - terrain->min_height, terrain->extent);
    print(out, "\ttranslate <0,%f,0>\n}\n", terrain->min_height);
}

// The plain path the scene goes to, or "" when there is none.
std::string target_path(const char *path)
{
    const char *home = data_dir(0);
    if (!path) {
        if (!home || !game.track_name)
            return "";
        return std::string(home) + game.track_name + "/track.pov";
    }
    if (path[0] == '@')
        return home ? std::string(home) + (path + 1) : "";
    return path;
}

// A scratch file for the stream the model writer needs; removed when done.
struct ScratchFile {
    std::string path;
    ScratchFile()
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/rutline-pov-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        int fd = mkstemp(name.data());
        if (fd >= 0) {
            close(fd);
            path = name.data();
        }
    }
    ~ScratchFile()
    {
        if (!path.empty())
            std::remove(path.c_str());
    }
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;
};

}  // namespace

void pov_write_identifier(Stream *stream, const char *name)
{
    if (!name)
        return;
    if (name[0] == '@')
        name++;
    if (const char *slash = std::strrchr(name, '/'))
        name = slash;
    const char *dot = std::strrchr(name, '.');
    const char *end = dot ? dot : name + std::strlen(name);
    // A digit cannot start an identifier, and an empty one (".png") would
    // leave the declaration without a name.
    if (name == end || std::isdigit(static_cast<unsigned char>(name[0])))
        stream_putc(stream, '_');
    for (const char *c = name; c < end; c++)
        stream_putc(stream, std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_');
}

int editor_export_pov(const char *path)
{
    const Terrain *terrain = game.terrain;
    if (!game.track_name || !terrain)
        return 0;
    std::string target = target_path(path);
    if (target.empty())
        return 0;

    ScratchFile scratch;
    if (scratch.path.empty())
        return 0;
    {
        StreamPtr out(stream_open(scratch.path.c_str(), "wb"));
        if (!out)
            return 0;
        write_failed = false;
        write_statues(out.get());
        write_billboards(out.get());
        write_ground(out.get(), terrain);
        if (stream_flush(out.get()) != 0 || write_failed)
            return 0;
    }
    std::ifstream in(scratch.path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof())
        return 0;
    return file_write_atomic(target.c_str(), text.data(), text.size());
}
