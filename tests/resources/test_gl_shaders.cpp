/*
 * Builds the shader programs in a live GL context and checks both their bookkeeping and the pixels
 * they draw. A LitScene goes two ways: draw_lit_scene turns it into GL state, draws one quad and
 * reads the picture back, while lit_reference computes the same pixels on the CPU, and
 * worst_difference compares the results. ShaderTest builds the programs before each test and puts
 * the shader sources back afterwards. The tests share the globals gl_caps, shader_programs and
 * shader_current; a failed build clears the shader flags, so gl_init_extensions must run again
 * before the next build can succeed.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "resources/shaders.h"
#include "test_gl_context.h"

namespace {

using Rgba = std::array<float, 4>;
using Vec3 = std::array<float, 3>;

// The vector must not be zero, since its length is the divisor.
Vec3 normalize(Vec3 v)
{
    float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / length, v[1] / length, v[2] / length};
}

float dot(const Vec3 &a, const Vec3 &b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The order of the arguments sets the sign: (0,0,1) crossed with (1,0,0) gives (0,1,0), which is
// how the normal and tangent yield the third axis in lit_reference.
Vec3 cross(const Vec3 &a, const Vec3 &b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

GLint current_program()
{
    // GL leaves the variable alone when a query fails, and -1 matches neither 0 nor a program
    // name.
    GLint program = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    return program;
}

// A texture of the given size and texels (RGBA bytes), sampled nearest.
GLuint make_texture(int width, int height, const std::vector<unsigned char> &texels)
{
    // The texture goes to whichever unit is active and stays bound there, so callers select the
    // unit first. They also own the name and have to delete it.
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    // Only level 0 exists, so the filter must not ask for mipmaps. Nearest sampling also returns
    // the stored bytes unblended, which lets the tests predict exact texels.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}

std::vector<unsigned char> read_back()
{
    // Rows run from the bottom up, four bytes to a pixel, so pixel (x, y) starts at (y *
    // GL_TEST_SIZE + x) * 4. worst_difference indexes the picture the same way.
    std::vector<unsigned char> pixels(GL_TEST_SIZE * GL_TEST_SIZE * 4);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, GL_TEST_SIZE, GL_TEST_SIZE, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

// The scene every drawing test uses: a quad at eye depth 10 filling a
// 64x64 view (a frustum as wide as it is near), turned 30° about the view axis.
constexpr float NEAR_PLANE = 0.1f, FAR_PLANE = 1000.0f, QUAD_DEPTH = 10.0f, QUAD_HALF = 20.0f;
// The view reaches 10 units from its axis at depth 10, and 14.1 in the corners. A quad reaching 20
// therefore covers the view at any turn.
constexpr float TURN_DEGREES = 30.0f;
const float TURN_COS = std::cos(TURN_DEGREES * 3.14159265f / 180), TURN_SIN = std::sin(TURN_DEGREES * 3.14159265f / 180);

// Object direction to eye space (the turn about z).
Vec3 turn(const Vec3 &v)
{
    // A direction has no position, so the translation in set_view plays no part. A pure rotation
    // also turns normals correctly without an inverse transpose.
    return {TURN_COS * v[0] - TURN_SIN * v[1], TURN_SIN * v[0] + TURN_COS * v[1], v[2]};
}

void set_view(bool turned, float near_plane = NEAR_PLANE, float far_plane = FAR_PLANE)
{
    glViewport(0, 0, GL_TEST_SIZE, GL_TEST_SIZE);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // With the sides as far out as the near plane is deep, the normalized x is eye x divided by
    // depth, whatever the near plane is. lit_reference relies on this to get from a pixel back to
    // eye space.
    glFrustum(-near_plane, near_plane, -near_plane, near_plane, near_plane, far_plane);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // GL applies the last matrix call to the vertices first: the quad turns about its own centre
    // and is then pushed back.
    glTranslatef(0, 0, -QUAD_DEPTH);
    if (turned)
        glRotatef(TURN_DEGREES, 0, 0, 1);
}

void draw_quad(const Vec3 &normal, const Vec3 &tangent)
{
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    glBegin(GL_QUADS);
    for (const auto &c : corners) {
        glNormal3fv(normal.data());
        // The tangent travels as the texture coordinate of unit 1. Like the normal, it must be set
        // before glVertex3f, which emits the corner with the values current at that moment.
        gl_entry_points.glMultiTexCoord3fvARB(GL_TEXTURE1_ARB, tangent.data());
        glTexCoord2f((c[0] + 1) / 2, (c[1] + 1) / 2);
        glVertex3f(c[0] * QUAD_HALF, c[1] * QUAD_HALF, 0);
    }
    glEnd();
}

// Holds one lighting setup for both the GL drawing and the CPU formula, so a value changed here
// changes both sides. The map bytes count only when the matching has_ flag is set.
struct LitScene {
    // The fourth component 0 makes this a direction instead of a place, so the light falls at the
    // same angle on every pixel.
    Rgba light_position{0.3f, 0.5f, 0.8f, 0.0f};
    Rgba light_ambient{0.3f, 0.25f, 0.2f, 1.0f};
    Rgba light_diffuse{0.9f, 0.8f, 0.7f, 1.0f};
    Rgba light_specular{0.6f, 0.6f, 0.5f, 1.0f};
    Rgba model_ambient{0.2f, 0.2f, 0.3f, 0.5f};
    Rgba mat_ambient{0.4f, 0.3f, 0.2f, 0.7f};
    Rgba mat_diffuse{0.6f, 0.7f, 0.5f, 0.5f};
    Rgba mat_specular{0.5f, 0.5f, 0.4f, 1.0f};
    float shininess = 8;
    Rgba fog_color{0.2f, 0.3f, 0.6f, 1.0f};
    float fog_density = 0.05f;
    float near_plane = NEAR_PLANE, far_plane = FAR_PLANE;
    Vec3 normal{0.2f, -0.1f, 1.0f};  // object space, shared by all corners
    Vec3 tangent{1.0f, 0.1f, 0.0f};
    bool has_normal_map = false;
    // A byte b decodes to b / 255 * 2 - 1, so these bytes give roughly (0, 0, 1), the unchanged
    // surface normal.
    std::array<unsigned char, 4> normal_map{128, 128, 255, 255};
    bool has_specular_map = false;
    std::array<unsigned char, 4> specular_map{0, 0, 0, 255};
};

// 2x2 texture over the quad, one colour per quarter.
const std::vector<unsigned char> QUARTERS = {255, 204, 153, 255, 128, 255, 178, 204,
                                             230, 153, 255, 102, 178, 178, 178, 153};

// Sets light 0, the material and fog, binds the maps and draws the scene,
// taking the program when the shader path is on, as the game's drawing does.
std::vector<unsigned char> draw_lit_scene(const LitScene &s, int program)
{
    // With depth test and blending off, the quad simply replaces the cleared pixels, and its alpha
    // arrives in the picture as computed.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glMatrixMode(GL_MODELVIEW);
    // GL transforms a light position by the modelview matrix in force when it is set. The identity
    // keeps it in eye space, where lit_reference uses it without turning it.
    glLoadIdentity();
    glLightfv(GL_LIGHT0, GL_POSITION, s.light_position.data());
    glLightfv(GL_LIGHT0, GL_AMBIENT, s.light_ambient.data());
    glLightfv(GL_LIGHT0, GL_DIFFUSE, s.light_diffuse.data());
    glLightfv(GL_LIGHT0, GL_SPECULAR, s.light_specular.data());
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, s.model_ambient.data());
    // The fixed pipeline then adds the highlight after texturing, as the formula does, instead of
    // tinting it with the texel.
    glLightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, GL_SEPARATE_SPECULAR_COLOR);
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, s.mat_ambient.data());
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, s.mat_diffuse.data());
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, s.mat_specular.data());
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, s.shininess);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glFogi(GL_FOG_MODE, GL_EXP);
    glFogf(GL_FOG_DENSITY, s.fog_density);
    glFogfv(GL_FOG_COLOR, s.fog_color.data());
    glEnable(GL_FOG);

    const GlEntryPoints &gl = gl_entry_points;
    // Unused maps keep the name 0, which glDeleteTextures ignores, so the clean-up can pass all
    // three names in every case.
    GLuint textures[3] = {make_texture(2, 2, QUARTERS), 0, 0};
    if (s.has_normal_map) {
        // The unit must be chosen first, because make_texture binds on the active one. Unit 1
        // carries the normal map and unit 2 the specular map, matching the sampler bindings tested
        // below.
        gl.glActiveTextureARB(GL_TEXTURE1_ARB);
        textures[1] = make_texture(1, 1, {s.normal_map.begin(), s.normal_map.end()});
    }
    if (s.has_specular_map) {
        gl.glActiveTextureARB(GL_TEXTURE2_ARB);
        textures[2] = make_texture(1, 1, {s.specular_map.begin(), s.specular_map.end()});
    }
    // Enabling texturing and setting its mode affect the active unit only, so unit 0 has to be
    // selected again.
    gl.glActiveTextureARB(GL_TEXTURE0_ARB);
    glBindTexture(GL_TEXTURE_2D, textures[0]);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);

    // When the shader flag is off, the same state is drawn by the fixed pipeline. The fallback
    // test depends on this choice.
    shader_use(gl_caps.fragment_shader ? program : SHADER_FIXED);
    set_view(true, s.near_plane, s.far_plane);
    draw_quad(s.normal, s.tangent);
    shader_use(SHADER_FIXED);

    std::vector<unsigned char> pixels = read_back();
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    glDisable(GL_TEXTURE_2D);
    glDeleteTextures(3, textures);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    return pixels;
}

// The lit programs' formula for the pixel at (px, py), on the CPU. Returns
// false for pixels too near a texel edge of the quarter texture to tell.
bool lit_reference(const LitScene &s, int px, int py, Rgba &out)
{
    // Half a pixel is added to hit the pixel's centre: column 0 of 64 gives 0.5 / 32 - 1 = -0.984,
    // which is eye x -9.84 at depth 10.
    float ndc_x = (px + 0.5f) / (GL_TEST_SIZE / 2) - 1, ndc_y = (py + 0.5f) / (GL_TEST_SIZE / 2) - 1;
    Vec3 eye{ndc_x * QUAD_DEPTH, ndc_y * QUAD_DEPTH, -QUAD_DEPTH};
    // This is the inverse of turn(), taking the eye position back to the quad's own axes, where
    // the texture coordinates are laid out.
    float object_x = TURN_COS * eye[0] + TURN_SIN * eye[1], object_y = -TURN_SIN * eye[0] + TURN_COS * eye[1];
    float tex_s = (object_x / QUAD_HALF + 1) / 2, tex_t = (object_y / QUAD_HALF + 1) / 2;
    // A distance of 0.01 in texture space is 0.4 units on the 40 unit quad, or about 1.3 pixels.
    // Closer than that, rounding could pick either neighbouring texel.
    if (std::fabs(tex_s - 0.5f) < 0.01f || std::fabs(tex_t - 0.5f) < 0.01f)
        return false;
    // Texels are stored from the bottom row up. For s = 0.7 and t = 0.3 the index is 1, so the
    // bytes used are 128, 255, 178, 204.
    const unsigned char *texel = &QUARTERS[((tex_t < 0.5f ? 0 : 2) + (tex_s < 0.5f ? 0 : 1)) * 4];

    Vec3 n = normalize(turn(s.normal));
    if (s.has_normal_map) {
        Vec3 tangent = normalize(turn(s.tangent));
        float along = dot(n, tangent);
        // Taking away the part of the tangent that lies along the normal makes the two
        // perpendicular, so t, b and n form a proper set of axes for the map's vector.
        Vec3 t = normalize({tangent[0] - n[0] * along, tangent[1] - n[1] * along, tangent[2] - n[2] * along});
        Vec3 b = cross(n, t);
        Vec3 m;
        // The bytes 204, 100, 200 used by the norm_lit scene decode to about 0.6, -0.22 and 0.57.
        for (int i = 0; i < 3; i++)
            m[i] = s.normal_map[i] / 255.0f * 2 - 1;
        n = normalize({t[0] * m[0] + b[0] * m[1] + n[0] * m[2], t[1] * m[0] + b[1] * m[1] + n[1] * m[2],
                       t[2] * m[0] + b[2] * m[1] + n[2] * m[2]});
    }
    Vec3 light = normalize({s.light_position[0], s.light_position[1], s.light_position[2]});
    Vec3 view = normalize(eye);
    float vdn = dot(view, n);
    // The view vector runs from the eye to the surface, so its mirror image leaves the surface and
    // can be compared directly with the direction to the light.
    Vec3 reflected{view[0] - 2 * vdn * n[0], view[1] - 2 * vdn * n[1], view[2] - 2 * vdn * n[2]};
    float ndl = dot(n, light), rdl = std::max(dot(reflected, light), 0.0f);
    // A surface facing away from the light gets no highlight either, even if the reflected ray
    // happens to point towards the light. Only the ambient part is left.
    if (ndl < 0)
        ndl = rdl = 0;

    float exponent = s.shininess;
    Vec3 specular{s.mat_specular[0], s.mat_specular[1], s.mat_specular[2]};
    if (s.has_specular_map) {
        // A byte of 64 gives 32.25. Only 255 passes the limit, with 128.125, and selects the
        // material's shininess; 254 gives 127.6 and is still used as an exponent.
        exponent = s.specular_map[3] / 255.0f * 128 + 0.125f;
        if (exponent >= 127.875f)
            exponent = s.shininess;
        for (int i = 0; i < 3; i++)
            specular[i] = s.specular_map[i] / 255.0f;
    }

    float w = QUAD_DEPTH;
    float near = s.near_plane, far = s.far_plane;
    // This depth is not the eye distance. Near 5 and far 20 give z_clip = 3.33 and z = 6.67 for a
    // quad at 10, while the default planes give 9.90. Using 10 for the fog would miss the deep
    // near plane case.
    float z_clip = (far + near) / (far - near) * QUAD_DEPTH - 2 * far * near / (far - near);
    float z = (z_clip / w + 1) / 2 * w;  // gl_FragCoord.z / gl_FragCoord.w
    float fog = std::clamp(std::exp(-s.fog_density * z), 0.0f, 1.0f);

    for (int i = 0; i < 4; i++) {
        float ambient = s.mat_ambient[i] * s.light_ambient[i] + s.model_ambient[i] * s.mat_ambient[i];
        // Alpha takes the ambient sum alone, without diffuse, highlight or fog. The default scene
        // gives 0.7 + 0.5 * 0.7 = 1.05, cut to 1, so the texel's alpha comes through unchanged.
        if (i == 3) {
            out[i] = std::min(ambient, 1.0f) * texel[i] / 255.0f;
            break;
        }
        float c = (ambient + s.mat_diffuse[i] * s.light_diffuse[i] * ndl) * texel[i] / 255.0f;
        // The highlight is added after the multiplication by the texel, so the texture does not
        // darken it.
        c += specular[i] * s.light_specular[i] * std::pow(rdl, exponent);
        // A fog factor of 1 keeps the lit colour and 0 leaves only the fog colour.
        out[i] = s.fog_color[i] + (c - s.fog_color[i]) * fog;
    }
    return true;
}

// Largest difference, in 1/255 steps, between a picture and the formula.
int worst_difference(const LitScene &s, const std::vector<unsigned char> &pixels, std::string &where)
{
    int worst = 0, compared = 0;
    for (int py = 0; py < GL_TEST_SIZE; py++)
        for (int px = 0; px < GL_TEST_SIZE; px++) {
            Rgba expected;
            if (!lit_reference(s, px, py, expected))
                continue;
            compared++;
            for (int i = 0; i < 4; i++) {
                // The formula can exceed 1, so it is clamped and rounded as a store into an 8-bit
                // channel would be.
                int want = static_cast<int>(std::lround(std::clamp(expected[i], 0.0f, 1.0f) * 255));
                int got = pixels[(py * GL_TEST_SIZE + px) * 4 + i];
                // The strict comparison keeps the first pixel that reached the worst value, and
                // the text is left as it was when nothing differs.
                if (std::abs(got - want) > worst) {
                    worst = std::abs(got - want);
                    where = "pixel " + std::to_string(px) + "," + std::to_string(py) + " channel " +
                            std::to_string(i) + ": got " + std::to_string(got) + ", want " + std::to_string(want);
                }
            }
        }
    // Guards against a pass by skipping: of 64 * 64 = 4096 pixels, more than 3686 must have been
    // compared.
    EXPECT_GT(compared, GL_TEST_SIZE * GL_TEST_SIZE * 9 / 10);
    return worst;
}

// Counted in 1/255 steps per channel, this leaves room for rounding in the GPU's arithmetic. It
// also bounds the difference between shaded and fixed-function pictures.
constexpr int LIT_TOLERANCE = 3;

// Starts each test with the programs built, no switches counted and a private copy of the shader
// sources, which tests may overwrite.
class ShaderTest : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked before GL is used here.
        if (HasFatalFailure())
            return;
        ASSERT_EQ(shader_init_programs(), 1) << log_text();
        // Reset after the build, so that anything the build does to the counter stays out of the
        // tests' totals.
        shader_switch_count = 0;
    }
    void TearDown() override
    {
        // Restoring here also covers a test that stopped at an assertion with a replaced source in
        // place. The address difference gives the slot's index.
        for (ShaderSource &source : shader_sources)
            source = saved_sources_[&source - shader_sources];
        GlTest::TearDown();
    }
    // Filled while the fixture is constructed, before SetUp or a test can touch the sources.
    std::array<ShaderSource, SHADER_SLOT_COUNT> saved_sources_ = [] {
        std::array<ShaderSource, SHADER_SLOT_COUNT> copy;
        std::copy(std::begin(shader_sources), std::end(shader_sources), copy.begin());
        return copy;
    }();
};

}  // namespace

TEST_F(ShaderTest, AllFiveProgramsLinkWithTheirSamplersBound)
{
    // A unit of -1 means that the program must not have that sampler at all.
    const struct {
        int index;
        const char *name;
        int nmap, smap;
    } expected[] = {
        {SHADER_LIT, "lit", -1, -1},
        {SHADER_ENV, "env", -1, -1},
        {SHADER_NORM_LIT, "norm_lit", 1, -1},
        {SHADER_NORM_ENV, "norm_env", 1, -1},
        {SHADER_NORM_SPEC_LIT, "norm_spec_lit", 1, 2},
    };
    const GlEntryPoints &gl = gl_entry_points;
    for (const auto &e : expected) {
        SCOPED_TRACE(e.name);
        EXPECT_STREQ(shader_sources[e.index].name, e.name);
        const ShaderProgram &slot = shader_programs[e.index];
        ASSERT_NE(slot.program, 0u);
        EXPECT_NE(slot.vertex_shader, 0u);
        EXPECT_NE(slot.fragment_shader, 0u);
        GLint linked = 0;
        gl.glGetObjectParameterivARB(slot.program, GL_OBJECT_LINK_STATUS_ARB, &linked);
        EXPECT_EQ(linked, 1);
        const struct {
            const char *sampler;
            int unit;
        } samplers[] = {{"tex", 0}, {"nmap", e.nmap}, {"smap", e.smap}};
        for (const auto &sampler : samplers) {
            // GL gives -1 for a uniform the linked program does not use, which is the expected
            // answer for the -1 entries.
            GLint location = gl.glGetUniformLocationARB(slot.program, sampler.sampler);
            if (sampler.unit < 0) {
                EXPECT_EQ(location, -1) << sampler.sampler;
                continue;
            }
            ASSERT_GE(location, 0) << sampler.sampler;
            GLint unit = -1;
            // The value of a sampler uniform is the texture unit it reads from.
            gl.glGetUniformivARB(slot.program, location, &unit);
            EXPECT_EQ(unit, sampler.unit) << sampler.sampler;
        }
    }
    // The fixed slot holds program 0, so selecting it hands drawing back to the fixed pipeline.
    EXPECT_EQ(shader_programs[SHADER_FIXED].program, 0u);
    EXPECT_EQ(shader_current, SHADER_FIXED);
    EXPECT_EQ(current_program(), 0);
    EXPECT_EQ(log_text().find("status for"), std::string::npos) << log_text();
}

TEST_F(ShaderTest, UseCountsOnlyRealSwitches)
{
    // The steps build on one another and the count is a running total. Asking for the current slot
    // again, or for 6 or -1, which are no slots, must change neither the count nor the program.
    const struct {
        int index;
        int switches;
        int slot;  // the program expected current afterwards
    } steps[] = {
        {SHADER_FIXED, 0, SHADER_FIXED}, {6, 0, SHADER_FIXED},
        {-1, 0, SHADER_FIXED},           {SHADER_LIT, 1, SHADER_LIT},
        {SHADER_LIT, 1, SHADER_LIT},     {SHADER_NORM_SPEC_LIT, 2, SHADER_NORM_SPEC_LIT},
        {6, 2, SHADER_NORM_SPEC_LIT},    {SHADER_FIXED, 3, SHADER_FIXED},
    };
    for (const auto &step : steps) {
        shader_use(step.index);
        SCOPED_TRACE(step.index);
        EXPECT_EQ(shader_switch_count, step.switches);
        EXPECT_EQ(shader_current, step.slot);
        EXPECT_EQ(current_program(), static_cast<GLint>(shader_programs[step.slot].program));
    }
    // Setting the environment matrix passes through both reflective programs
    // and back to the fixed-function pipeline.
    const float identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    shader_set_envmat(identity);
    // Three switches came from the steps above, and three more from entering the two reflective
    // programs and returning to the fixed slot.
    EXPECT_EQ(shader_switch_count, 6);
    EXPECT_EQ(current_program(), 0);
}

TEST_F(ShaderTest, WithoutShaderExtensionsNothingIsBuiltOrLogged)
{
    std::string before = log_text();
    // Clears the shader flags after SetUp has built the programs, so the next call must also empty
    // the slots that were already filled.
    gl_caps_apply_settings(1, 1, 0);
    EXPECT_EQ(shader_init_programs(), 0);
    for (const ShaderProgram &slot : shader_programs)
        EXPECT_EQ(slot.program, 0u);
    EXPECT_EQ(log_text(), before);
    // A valid slot without a program can still be selected, and program 0 is then current.
    shader_use(SHADER_NORM_LIT);
    EXPECT_EQ(current_program(), 0);
}

// A program that does not build takes every program with it and sends the
// whole game down the fixed-function path.
TEST_F(ShaderTest, FailedBuildLeavesNoProgramAndClearsShaderFlags)
{
    // The undeclared name makes this fail to compile, so it serves as either a vertex or a
    // fragment shader.
    const char *broken_code = "#version 110\nvoid main() { gl_FragColor = missing_value; }\n";
    // This one compiles by itself. The failure is expected at the link, where its varying meets
    // the program's own vertex shader.
    const char *mismatched_fragment = "#version 110\nvarying vec4 normal;\nvoid main() { gl_FragColor = normal; }\n";
    const struct {
        int slot;
        const char *vertex;  // nullptr keeps the program's own
        const char *fragment;
        const char *logged;
    } cases[] = {
        {SHADER_LIT, broken_code, nullptr, "vertex shader status for lit:\n"},
        {SHADER_NORM_ENV, nullptr, broken_code, "fragment shader status for norm_env:\n"},
        {SHADER_NORM_SPEC_LIT, nullptr, mismatched_fragment, "link status for norm_spec_lit:\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.logged);
        // The previous case cleared the shader flags. Without a new probe, shader_init_programs
        // would return 0 for lack of the extensions and never reach the broken source.
        gl_init_extensions();
        ShaderSource saved = shader_sources[c.slot];
        if (c.vertex)
            shader_sources[c.slot].vertex = c.vertex;
        if (c.fragment)
            shader_sources[c.slot].fragment = c.fragment;
        EXPECT_EQ(shader_init_programs(), 0);
        shader_sources[c.slot] = saved;

        EXPECT_NE(log_text().find(c.logged), std::string::npos) << log_text();
        EXPECT_EQ(gl_caps.vertex_shader, 0);
        EXPECT_EQ(gl_caps.fragment_shader, 0);
        for (const ShaderProgram &slot : shader_programs) {
            EXPECT_EQ(slot.program, 0u);
            EXPECT_EQ(slot.vertex_shader, 0u);
            EXPECT_EQ(slot.fragment_shader, 0u);
        }
        // Selecting a lost program must be harmless, since drawing code may still ask for it.
        shader_use(SHADER_LIT);
        EXPECT_EQ(current_program(), 0);
        shader_use(SHADER_FIXED);
    }
}

TEST_F(ShaderTest, FailedProgramDeletesTheProgramsAlreadyBuilt)
{
    using IsProgram = GLboolean(APIENTRY *)(GLuint);
    auto is_program = reinterpret_cast<IsProgram>(SDL_GL_GetProcAddress("glIsProgram"));
    ASSERT_NE(is_program, nullptr);
    // The handles are kept aside because the slots are zeroed by the failure, and the old names
    // are needed to ask GL about them.
    std::vector<GLhandleARB> built;
    for (int index = SHADER_LIT; index < SHADER_SLOT_COUNT; index++) {
        built.push_back(shader_programs[index].program);
        EXPECT_TRUE(is_program(built.back()));
    }
    // GL only marks a program for deletion while it is in use. The failed build has to leave this
    // one before it can really disappear, which the checks below would notice.
    shader_use(SHADER_ENV);

    // The 99s show that a failed build writes 0 to its outputs instead of leaving them untouched.
    GLhandleARB program = 99, vertex = 99, fragment = 99;
    EXPECT_EQ(shader_build_program(&program, &vertex, &fragment, shader_sources[SHADER_LIT].vertex,
                                   "#version 110\nvoid main() { oops }\n", "broken"),
              0);
    EXPECT_NE(log_text().find("fragment shader status for broken:\n"), std::string::npos) << log_text();
    EXPECT_EQ(program + vertex + fragment, 0u);
    for (GLhandleARB handle : built)
        EXPECT_FALSE(is_program(handle)) << handle;
    for (const ShaderProgram &slot : shader_programs)
        EXPECT_EQ(slot.program, 0u);
    EXPECT_EQ(current_program(), 0);
    EXPECT_EQ(shader_current, SHADER_FIXED);
}

// Live GL program and shader objects among the first few thousand names.
static std::pair<int, int> live_objects()
{
    using IsObject = GLboolean(APIENTRY *)(GLuint);
    auto is_program = reinterpret_cast<IsObject>(SDL_GL_GetProcAddress("glIsProgram"));
    auto is_shader = reinterpret_cast<IsObject>(SDL_GL_GetProcAddress("glIsShader"));
    int programs = 0, shaders = 0;
    // Asking about names one by one finds objects that no slot refers to any more, which is how a
    // leak would show up.
    for (GLuint name = 1; name < 4096; name++) {
        programs += is_program(name) ? 1 : 0;
        shaders += is_shader(name) ? 1 : 0;
    }
    return {programs, shaders};
}

TEST_F(ShaderTest, BuildingAgainReplacesTheEarlierPrograms)
{
    const std::pair<int, int> first = live_objects();
    // Five programs with a vertex and a fragment shader apiece make 5 and 10.
    EXPECT_GE(first.first, 5);
    EXPECT_GE(first.second, 10);
    // Rebuilding starts with a program in use, whose deletion GL would put off until it is no
    // longer current.
    shader_use(SHADER_NORM_ENV);
    for (int round = 0; round < 3; round++) {
        ASSERT_EQ(shader_init_programs(), 1);
        // Equal counts after every round mean that the old objects went away as the new ones came.
        EXPECT_EQ(live_objects(), first) << "round " << round;
    }
    EXPECT_EQ(shader_current, SHADER_FIXED);
    EXPECT_EQ(current_program(), 0);
    shader_use(SHADER_LIT);
    EXPECT_EQ(current_program(), static_cast<GLint>(shader_programs[SHADER_LIT].program));
    shader_use(SHADER_FIXED);
}

TEST_F(ShaderTest, LitProgramsMatchTheLightingFormula)
{
    LitScene lit;
    LitScene norm_lit;
    norm_lit.has_normal_map = true;
    norm_lit.normal_map = {204, 100, 200, 255};  // tilted towards the tangent
    LitScene mapped_shine = norm_lit;
    mapped_shine.has_specular_map = true;
    mapped_shine.specular_map = {51, 204, 153, 64};  // exponent 32.25
    LitScene full_alpha = mapped_shine;
    full_alpha.specular_map = {230, 128, 90, 255};  // a full byte: the material's shininess
    // Differs from the default of 8, so falling back to the material's exponent has a value of its
    // own in the picture.
    full_alpha.shininess = 3;
    LitScene behind = lit;  // light from behind: ambient only
    behind.light_position = {-0.2f, 0.1f, -1.0f, 0.0f};
    LitScene fogged = lit;  // near the near plane, window depth is far from eye distance
    fogged.fog_density = 0.2f;
    fogged.near_plane = 5;
    fogged.far_plane = 20;

    const struct {
        const char *name;
        int program;
        // The table refers to the scenes above instead of copying them, so they have to outlive
        // it.
        const LitScene &scene;
    } cases[] = {
        {"lit", SHADER_LIT, lit},
        {"norm_lit", SHADER_NORM_LIT, norm_lit},
        {"norm_spec_lit, mapped exponent", SHADER_NORM_SPEC_LIT, mapped_shine},
        {"norm_spec_lit, material exponent", SHADER_NORM_SPEC_LIT, full_alpha},
        {"lit, light behind", SHADER_LIT, behind},
        {"lit, thick fog, deep near plane", SHADER_LIT, fogged},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> pixels = draw_lit_scene(c.scene, c.program);
        std::string where;
        EXPECT_LE(worst_difference(c.scene, pixels, where), LIT_TOLERANCE) << where;
    }
}

// The same scene drawn without programs, after the shaders were switched
// off by the settings or lost by a failed build.
TEST_F(ShaderTest, FixedFunctionFallbackDrawsTheSameScene)
{
    LitScene scene;
    // A highlight computed at the corners and blended across the quad would differ from one
    // computed per pixel. Diffuse light has no such problem here, as the normal and the light
    // direction are the same at all corners.
    scene.mat_specular = {0, 0, 0, 1};  // the fixed pipeline lights per vertex
    // The fixed pipeline takes alpha from the diffuse material, while the formula uses the ambient
    // sum. With both at 1 the sum is 1.5, cut to 1, and the two agree.
    scene.mat_ambient[3] = scene.mat_diffuse[3] = 1;
    const std::vector<unsigned char> shaded = draw_lit_scene(scene, SHADER_LIT);
    std::string where;
    ASSERT_LE(worst_difference(scene, shaded, where), LIT_TOLERANCE) << where;

    for (int way = 0; way < 2; way++) {
        SCOPED_TRACE(way == 0 ? "settings" : "failed build");
        // Brings back the flags cleared by the pass before, so each way starts from working
        // programs.
        gl_init_extensions();
        ASSERT_EQ(shader_init_programs(), 1);
        if (way == 0) {
            gl_caps_apply_settings(1, 1, 0);
            EXPECT_EQ(shader_init_programs(), 0);
        } else {
            // The scene uses the lit program, but breaking another one is enough, because a failed
            // build discards them all.
            ShaderSource saved = shader_sources[SHADER_ENV];
            shader_sources[SHADER_ENV].fragment = "#version 110\nvoid main() { broken }\n";
            EXPECT_EQ(shader_init_programs(), 0);
            shader_sources[SHADER_ENV] = saved;
        }
        EXPECT_EQ(gl_caps.fragment_shader, 0);
        // The lit program is still requested; draw_lit_scene turns to the fixed slot because the
        // flag is now 0.
        const std::vector<unsigned char> fixed = draw_lit_scene(scene, SHADER_LIT);
        EXPECT_EQ(current_program(), 0);
        int worst = 0;
        for (size_t i = 0; i < fixed.size(); i++)
            worst = std::max(worst, std::abs(fixed[i] - shaded[i]));
        EXPECT_LE(worst, LIT_TOLERANCE);
        EXPECT_LE(worst_difference(scene, fixed, where), LIT_TOLERANCE) << where;
    }
}

// The reflective programs sample an angular map: with envmat taking the
// reflection's z (towards the viewer) to a chosen world direction d, every
// pixel samples the texel of d. The map's red and green bytes are its own
// texel coordinates.
TEST_F(ShaderTest, EnvironmentProgramsSampleTheAngularMap)
{
    // With 256 texels on a side, a texel's column and row each fit a byte, so a pixel's red and
    // green tell directly which texel it sampled.
    std::vector<unsigned char> map(256 * 256 * 4);
    for (int t = 0; t < 256; t++)
        for (int s = 0; s < 256; s++) {
            unsigned char *texel = &map[(t * 256 + s) * 4];
            texel[0] = static_cast<unsigned char>(s);
            texel[1] = static_cast<unsigned char>(t);
            texel[2] = texel[3] = 255;
        }
    const GlEntryPoints &gl = gl_entry_points;
    // The flat normal stays bound on unit 1 for the whole test and leaves the quad's normal almost
    // unchanged in the normal-mapped program.
    gl.glActiveTextureARB(GL_TEXTURE1_ARB);
    GLuint flat_normals = make_texture(1, 1, {128, 128, 255, 255});
    gl.glActiveTextureARB(GL_TEXTURE0_ARB);
    GLuint environment = make_texture(256, 256, map);
    glEnable(GL_TEXTURE_2D);

    const float r = 0.70710678f;
    // The distance from the map's centre is the angle from straight up divided by 360 degrees:
    // 0.25 at the horizon and 0.5 straight down. At 60 degrees below the horizon the angle is 150,
    // giving 150 / 360 = 5 / 12.
    const struct {
        const char *name;
        Vec3 direction;
        float s, t;
    } cases[] = {
        {"straight up", {0, 1, 0}, 0.5f, 0.5f},
        {"straight down", {0, -1, 0}, 1.0f, 0.5f},
        {"horizon +x", {1, 0, 0}, 0.75f, 0.5f},
        {"horizon -z", {0, 0, -1}, 0.5f, 0.25f},
        {"horizon between -x and +z", {-r, 0, r}, 0.5f - 0.25f * r, 0.5f + 0.25f * r},
        {"45 degrees up towards +z", {0, r, r}, 0.5f, 0.625f},
        {"60 degrees below the horizon towards +x", {0.5f, -0.8660254f, 0}, 0.5f + 5.0f / 12, 0.5f},
    };
    for (int program : {SHADER_ENV, SHADER_NORM_ENV}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(shader_sources[program].name) + ": " + c.name);
            // Rows of envmat: its third column is the direction.
            const float envmat[3][3] = {
                {0, 0, c.direction[0]}, {0, 0, c.direction[1]}, {0, 0, c.direction[2]}};
            // The first two columns are zero, so the reflection's x and y drop out and all pixels
            // look up one direction. The call ends on the fixed slot, so the program must be
            // selected after it.
            shader_set_envmat(envmat);
            glClearColor(0, 0, 0, 0);
            glClear(GL_COLOR_BUFFER_BIT);
            shader_use(program);
            set_view(false);
            // Blue 0.5 times the map's 255 gives the 128 checked below, which shows that the
            // vertex colour scales the sample.
            glColor4f(1, 1, 0.5f, 1);
            draw_quad({0, 0, 1}, {1, 0, 0});
            shader_use(SHADER_FIXED);
            std::vector<unsigned char> pixels = read_back();
            // A coordinate of 0.625 falls on texel 160. A coordinate of 1.0 would give 256 and is
            // held to the last texel, 255.
            int want_s = std::min(static_cast<int>(c.s * 256), 255), want_t = std::min(static_cast<int>(c.t * 256), 255);
            int worst = 0;
            for (size_t i = 0; i < pixels.size(); i += 4) {
                worst = std::max({worst, std::abs(pixels[i] - want_s), std::abs(pixels[i + 1] - want_t),
                                  std::abs(pixels[i + 2] - 128)});
                // One step of rounding is allowed. The loop stops at the first pixel beyond that,
                // so a wrong direction is reported once and not for the whole picture.
                if (worst > 1) {
                    ADD_FAILURE() << "pixel " << i / 4 << " sampled " << int(pixels[i]) << "," << int(pixels[i + 1])
                                  << " blue " << int(pixels[i + 2]) << "; want " << want_s << "," << want_t;
                    break;
                }
            }
        }
    }
    glDisable(GL_TEXTURE_2D);
    GLuint textures[2] = {environment, flat_normals};
    glDeleteTextures(2, textures);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
