// The system's GL headers declare every entry point here, so the field types
// of GlEntryPoints can be checked against the real prototypes.
#define GL_GLEXT_PROTOTYPES 1

#include <set>
#include <string>
#include <type_traits>

#include "resources/gl_ext.h"
#include "test_gl_context.h"

// A misspelt name or a wrong parameter list fails here at compile time.
#define CHECK_ENTRY_POINT(result, name, parameters)                                   \
    static_assert(std::is_same_v<decltype(&::name), decltype(GlEntryPoints::name)>, \
                  #name " differs from the system's prototype");
// The table macro passes a result, a name and a parameter list per entry, but the check uses only
// the name: a pointer to the global function must have the same type as the table's member of that
// name.
RL_GL_ENTRY_POINTS(CHECK_ENTRY_POINT)
#undef CHECK_ENTRY_POINT

TEST(GlExtensionList, MatchesWholeWordsOnly)
{
    // The return value is compared exactly, so a match has to give 1 and not merely something
    // nonzero.
    struct Case {
        const char *list;
        int expected;
    };
    const Case cases[] = {
        {"GL_ARB_multitexture", 1},
        {"GL_EXT_a GL_ARB_multitexture GL_EXT_b", 1},
        {"GL_EXT_a GL_ARB_multitexture", 1},
        {"GL_ARB_multitexture ", 1},
        {"GL_ARB_multitexture_extra GL_EXT_b", 0},  // only the start of a longer word
        {"XGL_ARB_multitexture", 0},                // only the end of a longer word
        {"GL_ARB_multitexture_extra GL_ARB_multitexture", 1},  // found after a partial match
        {"XGL_ARB_multitexture GL_ARB_multitexture_x GL_ARB_multitexture", 1},
        {"GL_ARB_multitextur", 0},
        {"", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(gl_extension_in_list(c.list, "GL_ARB_multitexture"), c.expected) << '"' << c.list << '"';
    // A null list counts as an empty one and gives 0.
    EXPECT_EQ(gl_extension_in_list(nullptr, "GL_ARB_multitexture"), 0);
}

// Runs without the context fixture: the global gl_caps is filled in by hand instead of being
// probed.
TEST(GlCapsSettings, SettingsSwitchOffOnlyTheirFeatures)
{
    // The three settings come first, then the flags expected afterwards. The shaders setting
    // governs two flags, so the row 1, 1, 0 expects both shader flags to be 0.
    struct Case {
        int mipmaps, fbo, shaders;
        int generate_mipmap, framebuffer_object, vertex_shader, fragment_shader;
    };
    const Case cases[] = {
        {1, 1, 1, 1, 1, 1, 1},
        {0, 1, 1, 0, 1, 1, 1},
        {1, 0, 1, 1, 0, 1, 1},
        {1, 1, 0, 1, 1, 0, 0},
        {0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        // The flags are raised again for each row, because a flag cleared by one row could carry
        // over: row two expects generate_mipmap to be 0 and row three expects 1.
        gl_caps.multitexture = gl_caps.vertex_shader = gl_caps.fragment_shader = 1;
        gl_caps.generate_mipmap = gl_caps.framebuffer_object = 1;
        gl_caps.texture_units = 4;
        gl_caps_apply_settings(c.mipmaps, c.fbo, c.shaders);
        SCOPED_TRACE(testing::Message() << c.mipmaps << c.fbo << c.shaders);
        EXPECT_EQ(gl_caps.generate_mipmap, c.generate_mipmap);
        EXPECT_EQ(gl_caps.framebuffer_object, c.framebuffer_object);
        EXPECT_EQ(gl_caps.vertex_shader, c.vertex_shader);
        EXPECT_EQ(gl_caps.fragment_shader, c.fragment_shader);
        // No setting covers multitexturing, so these two values must survive in every row.
        EXPECT_EQ(gl_caps.multitexture, 1);
        EXPECT_EQ(gl_caps.texture_units, 4);
    }
}

using GlTestCaps = GlTest;

TEST_F(GlTestCaps, ReportsWhatTheContextOffers)
{
    // The indexed extension list is a second, independent account of what
    // the context supports.
    using GetStringi = const GLubyte *(APIENTRY *)(GLenum, GLuint);
    // glGetStringi hands out one extension name per index, so this account involves no searching
    // in a long string.
    auto get_stringi = reinterpret_cast<GetStringi>(SDL_GL_GetProcAddress("glGetStringi"));
    ASSERT_NE(get_stringi, nullptr);
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    // With an empty set the loop below would expect every flag to be 0, so the test stops here
    // instead.
    ASSERT_GT(count, 0);
    std::set<std::string> offered;
    for (GLint i = 0; i < count; i++)
        offered.insert(reinterpret_cast<const char *>(get_stringi(GL_EXTENSIONS, static_cast<GLuint>(i))));

    const struct {
        const char *name;
        int flag;
    } probed[] = {
        {"GL_ARB_multitexture", gl_caps.multitexture},
        {"GL_ARB_vertex_shader", gl_caps.vertex_shader},
        {"GL_ARB_fragment_shader", gl_caps.fragment_shader},
        {"GL_SGIS_generate_mipmap", gl_caps.generate_mipmap},
        {"GL_EXT_framebuffer_object", gl_caps.framebuffer_object},
    };
    for (const auto &p : probed) {
        EXPECT_EQ(p.flag, offered.count(p.name) ? 1 : 0) << p.name;
        // Mesa offers all five; the drawing tests rely on that.
        EXPECT_EQ(p.flag, 1) << p.name;
    }

    EXPECT_STREQ(gl_caps.vendor, reinterpret_cast<const char *>(glGetString(GL_VENDOR)));
    EXPECT_STREQ(gl_caps.renderer, reinterpret_cast<const char *>(glGetString(GL_RENDERER)));
    EXPECT_STREQ(gl_caps.version, reinterpret_cast<const char *>(glGetString(GL_VERSION)));
    EXPECT_STREQ(gl_caps.extensions, reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS)));

    GLint units = 0;
    glGetIntegerv(GL_MAX_TEXTURE_UNITS_ARB, &units);
    // The lit drawing tests bind textures on units 0 to 2, so three units are the least they can
    // work with.
    EXPECT_GE(units, 3);
    EXPECT_EQ(gl_caps.texture_units, units);
    EXPECT_NE(log_text().find(std::to_string(units) + " texture units\n"), std::string::npos) << log_text();
}

TEST_F(GlTestCaps, WithoutContextStringsReadNullAndNothingIsFound)
{
    // Without a current context there is nothing to answer the probe. The context comes back
    // before the first check, so a failed expectation cannot leave the fixture without one.
    GlTestContext::get().release();
    gl_init_extensions();
    GlTestContext::get().make_current();
    // The fields point to the text "NULL" and are not null pointers, so they can be printed or
    // compared as they are.
    for (const char *text : {gl_caps.vendor, gl_caps.renderer, gl_caps.version, gl_caps.extensions})
        EXPECT_STREQ(text, "NULL");
    EXPECT_EQ(gl_caps.multitexture + gl_caps.vertex_shader + gl_caps.fragment_shader + gl_caps.generate_mipmap +
                  gl_caps.framebuffer_object,
              0);
    // One unit is the fallback when the limit cannot be asked for.
    EXPECT_EQ(gl_caps.texture_units, 1);
    std::string log = log_text();
    size_t first = log.find("texture units");  // from the fixture's probe with a context
    ASSERT_NE(first, std::string::npos);
    // The search resumes one character past the first hit, so a second hit would mean that the
    // probe without a context logged a unit count too.
    EXPECT_EQ(log.find("texture units", first + 1), std::string::npos) << log;
}

// Render into a texture through a framebuffer object and build its mipmaps:
// the path the ground textures take.
TEST_F(GlTestCaps, FramebufferEntryPointsRenderIntoATexture)
{
    // The framebuffer calls go through the loaded table, so this test runs the pointers and not
    // just their types.
    const GlEntryPoints &gl = gl_entry_points;
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 16, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // The default minifying filter needs mipmaps. With only level 0 stored, the texture would
    // count as incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);

    GLuint framebuffer = 0;
    gl.glGenFramebuffersEXT(1, &framebuffer);
    gl.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
    // A generated name becomes a framebuffer object only when it is first bound, so this check has
    // to follow the bind.
    EXPECT_TRUE(gl.glIsFramebufferEXT(framebuffer));
    gl.glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, texture, 0);
    ASSERT_EQ(gl.glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE_EXT));

    glViewport(0, 0, 16, 16);
    glClearColor(0, 0, 1, 0.5f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    // The scissor box limits the second clear to columns 0 to 7, which leaves the left half red
    // and the right half blue. Columns 3 and 12 below sample one half each.
    glScissor(0, 0, 8, 16);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    unsigned char left[4], right[4];
    glReadPixels(3, 9, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, left);
    glReadPixels(12, 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, right);
    EXPECT_EQ(left[0], 255);
    EXPECT_EQ(left[2], 0);
    EXPECT_EQ(right[0], 0);
    EXPECT_EQ(right[2], 255);

    gl.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    gl.glDeleteFramebuffersEXT(1, &framebuffer);
    EXPECT_FALSE(gl.glIsFramebufferEXT(framebuffer));

    glBindTexture(GL_TEXTURE_2D, texture);
    gl.glGenerateMipmapEXT(GL_TEXTURE_2D);
    // Level 4 is reached by 16, 8, 4, 2, 1. It averages the halves: red and blue give 127.5 each,
    // and alpha gives (1 + 0.5) / 2 * 255 = 191.25. The tolerance of 2 covers rounding from level
    // to level.
    unsigned char smallest[4] = {};
    glGetTexImage(GL_TEXTURE_2D, 4, GL_RGBA, GL_UNSIGNED_BYTE, smallest);  // the 1x1 level
    EXPECT_NEAR(smallest[0], 128, 2);
    EXPECT_NEAR(smallest[1], 0, 2);
    EXPECT_NEAR(smallest[2], 128, 2);
    EXPECT_NEAR(smallest[3], 191, 2);
    glDeleteTextures(1, &texture);
    // GL keeps an error until it is asked for, so this one check at the end covers the calls
    // above.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
