/*
 * Asks the current GL context what it offers and fetches the extension functions by name.
 * gl_init_extensions fills gl_caps and both pointer tables, and gl_caps_apply_settings may then
 * clear flags, so it has to run second. The macro lists in the header drive the fetching, which
 * keeps fields and names in step.
 */
#include "resources/gl_ext.h"

#include <SDL2/SDL.h>

#include <cstring>

#include "platform/kova_log.h"
#include "resources/helpers.h"

GlEntryPoints gl_entry_points;
GlBufferEntryPoints gl_buffer_entry_points;
GlCaps gl_caps = {"NULL", "NULL", "NULL", "NULL", 0, 0, 0, 0, 0, 1, 0};

namespace {

// Each list row becomes +1, so the assertion below compares a sum such as 0 +1 +1 with the stated
// count at compile time.
#define RL_GL_ENTRY_POINT_COUNT_ONE(result, name, parameters) +1
static_assert(0 RL_GL_ENTRY_POINTS(RL_GL_ENTRY_POINT_COUNT_ONE) == GL_ENTRY_POINT_COUNT);
#undef RL_GL_ENTRY_POINT_COUNT_ONE

// Replaces a null answer by "NULL", so that later searches have a string to read.
const char *gl_string(GLenum which)
{
    const GLubyte *text = glGetString(which);
    return intern_string(text ? reinterpret_cast<const char *>(text) : "NULL");
}

// The slot supplies the function type for the cast from SDL's untyped pointer.
template <typename Function>
void fetch_entry_point(Function *slot, const char *name)
{
    *slot = reinterpret_cast<Function>(SDL_GL_GetProcAddress(name));
}

}  // namespace

int gl_extension_in_list(const char *list, const char *name)
{
    size_t length = std::strlen(name);
    if (!list || length == 0)
        return 0;
    // A hit inside a longer word is passed over: "GL_EXT_texture" in "GL_EXT_texture3D
    // GL_EXT_texture" matches at the second place.
    for (const char *at = std::strstr(list, name); at; at = std::strstr(at + 1, name)) {
        bool starts_word = at == list || at[-1] == ' ';
        bool ends_word = at[length] == '\0' || at[length] == ' ';
        if (starts_word && ends_word)
            return 1;
    }
    return 0;
}

void gl_init_extensions()
{
    gl_caps.vendor = gl_string(GL_VENDOR);
    gl_caps.renderer = gl_string(GL_RENDERER);
    gl_caps.version = gl_string(GL_VERSION);
    gl_caps.extensions = gl_string(GL_EXTENSIONS);

    gl_caps.multitexture = gl_extension_in_list(gl_caps.extensions, "GL_ARB_multitexture");
    gl_caps.vertex_shader = gl_extension_in_list(gl_caps.extensions, "GL_ARB_vertex_shader");
    gl_caps.fragment_shader = gl_extension_in_list(gl_caps.extensions, "GL_ARB_fragment_shader");
    gl_caps.generate_mipmap = gl_extension_in_list(gl_caps.extensions, "GL_SGIS_generate_mipmap");
    gl_caps.framebuffer_object = gl_extension_in_list(gl_caps.extensions, "GL_EXT_framebuffer_object");
    gl_caps.pixel_buffer_object = gl_extension_in_list(gl_caps.extensions, "GL_ARB_pixel_buffer_object") &&
                                  gl_extension_in_list(gl_caps.extensions, "GL_ARB_vertex_buffer_object");

    gl_caps.texture_units = 1;
    if (gl_caps.multitexture) {
        GLint units = 0;
        glGetIntegerv(GL_MAX_TEXTURE_UNITS_ARB, &units);
        // A failed or odd query leaves units at 0, and the count stays 1.
        if (units > 1)
            gl_caps.texture_units = units;
        kova_log("%d texture units\n", gl_caps.texture_units);
    }

#define RL_GL_FETCH_ENTRY_POINT(result, name, parameters) fetch_entry_point(&gl_entry_points.name, #name);
    RL_GL_ENTRY_POINTS(RL_GL_FETCH_ENTRY_POINT)
#undef RL_GL_FETCH_ENTRY_POINT
#define RL_GL_FETCH_BUFFER_ENTRY_POINT(result, name, parameters) \
    fetch_entry_point(&gl_buffer_entry_points.name, #name);
    RL_GL_BUFFER_ENTRY_POINTS(RL_GL_FETCH_BUFFER_ENTRY_POINT)
#undef RL_GL_FETCH_BUFFER_ENTRY_POINT
}

// Flags are only cleared here; turning a setting back on takes another gl_init_extensions. The
// fetched pointers stay as they are.
void gl_caps_apply_settings(int ground_mipmaps, int framebuffer_objects, int shader_programs)
{
    if (!ground_mipmaps)
        gl_caps.generate_mipmap = 0;
    if (!framebuffer_objects)
        gl_caps.framebuffer_object = 0;
    if (!shader_programs) {
        gl_caps.vertex_shader = 0;
        gl_caps.fragment_shader = 0;
    }
}
