/*
 * Assembles GLSL sources from shared text pieces, builds a program for each slot after slot 0, and
 * switches between the slots. The sources are composed at start-up; shader_init_programs compiles
 * and links them and sets the sampler units, after which shader_use selects a slot. One failed
 * build deletes the whole table and leaves slot 0 current. Uniforms reach only the program in use,
 * so setting one switches slots first; shader_init_programs and shader_set_envmat therefore end on
 * slot 0.
 */
#include "resources/shaders.h"

#include <initializer_list>
#include <string>

#include "platform/kova_log.h"

ShaderProgram shader_programs[SHADER_SLOT_COUNT];
int shader_current = SHADER_FIXED;
int shader_switch_count = 0;

namespace {

// Set while the five programs exist; until then every slot means program 0.
bool programs_built = false;

// glGetUniformLocationARB answers -1 for a uniform the program lacks, so a different negative
// value has to mark a lookup not yet made.
constexpr GLint ENVMAT_UNKNOWN = -2;

// ---- Lit surfaces: light 0 is directional, fog is exponential. ----

constexpr char LIT_VERTEX_BODY[] = R"(
varying vec3 normal;
varying vec3 light;
varying vec3 viewer;
varying vec4 diffuse;
varying vec4 ambient;
#ifdef NORMAL_MAP
varying vec3 tangent;
#endif

void main()
{
    normal = normalize(gl_NormalMatrix * gl_Normal);
    light = normalize(gl_LightSource[0].position.xyz);
    vec4 eye = gl_ModelViewMatrix * gl_Vertex;
    viewer = eye.xyz / eye.w;
    diffuse = gl_FrontMaterial.diffuse * gl_LightSource[0].diffuse;
    ambient = gl_FrontMaterial.ambient * gl_LightSource[0].ambient
            + gl_LightModel.ambient * gl_FrontMaterial.ambient;
    ambient.a = min(ambient.a, 1.0);
    gl_TexCoord[0] = gl_MultiTexCoord0;
#ifdef NORMAL_MAP
    tangent = normalize(gl_NormalMatrix * gl_MultiTexCoord1.xyz);
#endif
    gl_Position = ftransform();
}
)";

// The normal map's colour, turned from tangent space into eye space.
constexpr char NORMAL_MAP_FUNCTION[] = R"(
uniform sampler2D nmap;
varying vec3 tangent;

vec3 mapped_normal(vec3 n)
{
    vec3 t = normalize(tangent - n * dot(n, tangent));
    vec3 b = cross(n, t);
    vec3 m = texture2D(nmap, gl_TexCoord[0].st).rgb * 2.0 - 1.0;
    return normalize(mat3(t, b, n) * m);
}
)";

// A surface turned away from the light (ndl below 0) gets neither diffuse light nor a highlight.
// The specular map's alpha sets the exponent: 0 gives 0.125, which stays above zero for pow, and
// 254/255 gives about 127.6, but 1.0 gives 128.125, passes 127.875 and selects the material's
// shininess. Specular light is added after the texture multiplication, so the texture does not
// tint it. The fog constant is 1/ln 2, which makes the exp2 equal to exp(-density * z).
constexpr char LIT_FRAGMENT_BODY[] = R"(
uniform sampler2D tex;
#ifdef SPECULAR_MAP
uniform sampler2D smap;
#endif
varying vec3 normal;
varying vec3 light;
varying vec3 viewer;
varying vec4 diffuse;
varying vec4 ambient;

void main()
{
    vec3 n = normalize(normal);
#ifdef NORMAL_MAP
    n = mapped_normal(n);
#endif
    float ndl = dot(n, light);
    float rdl = max(dot(reflect(normalize(viewer), n), light), 0.0);
    if (ndl < 0.0) {
        ndl = 0.0;
        rdl = 0.0;
    }
#ifdef SPECULAR_MAP
    vec4 s = texture2D(smap, gl_TexCoord[0].st);
    float exponent = s.a * 128.0 + 0.125;
    if (exponent >= 127.875)
        exponent = gl_FrontMaterial.shininess;
    vec3 specular = s.rgb;
#else
    float exponent = gl_FrontMaterial.shininess;
    vec3 specular = gl_FrontMaterial.specular.rgb;
#endif
    vec4 color = ambient;
    color.rgb += diffuse.rgb * ndl;
    color *= texture2D(tex, gl_TexCoord[0].st);
    color.rgb += specular * gl_LightSource[0].specular.rgb * pow(rdl, exponent);
    float z = gl_FragCoord.z / gl_FragCoord.w;
    float fogfactor = clamp(exp2(-1.4426950408889634 * gl_Fog.density * z), 0.0, 1.0);
    color.rgb = mix(gl_Fog.color.rgb, color.rgb, fogfactor);
    gl_FragColor = color;
}
)";

// ---- Reflective surfaces: an angular map of the sky, +Y at the centre. ----

constexpr char ENV_VERTEX_BODY[] = R"(
varying vec3 normal;
varying vec3 viewer;
#ifdef NORMAL_MAP
varying vec3 tangent;
#endif

void main()
{
    normal = normalize(gl_NormalMatrix * gl_Normal);
    vec4 eye = gl_ModelViewMatrix * gl_Vertex;
#ifdef NORMAL_MAP
    viewer = eye.xyz;
    tangent = normalize(gl_NormalMatrix * gl_MultiTexCoord1.xyz);
    gl_TexCoord[0] = gl_MultiTexCoord0;
#else
    viewer = eye.xyz / eye.w;
#endif
    gl_FrontColor = gl_Color;
    gl_Position = ftransform();
}
)";

// A direction with no horizontal part (straight up or down) has no azimuth:
// it takes +X, which maps straight up to the centre and straight down to the
// rim instead of to NaN.
constexpr char ENV_FRAGMENT_BODY[] = R"(
uniform sampler2D tex;
uniform mat3 envmat;
varying vec3 normal;
varying vec3 viewer;

void main()
{
    vec3 n = normalize(normal);
#ifdef NORMAL_MAP
    n = mapped_normal(n);
#endif
    vec3 v = normalize(envmat * reflect(viewer, n));
    float radius = acos(clamp(v.y, -1.0, 1.0)) * 0.15915494309189535;
    float horizontal = length(v.xz);
    vec2 azimuth = horizontal > 1.0e-6 ? v.xz / horizontal : vec2(1.0, 0.0);
    gl_FragColor = texture2D(tex, azimuth * radius + 0.5) * gl_Color;
}
)";

// GLSL wants #version before anything but comments and white space, so this piece comes first in
// each composed source.
constexpr char GLSL_VERSION[] = "#version 110\n";
// Both stages of a program need this together, because the fragment stage reads the tangent
// varying that the vertex stage writes only under this define.
constexpr char WITH_NORMAL_MAP[] = "#define NORMAL_MAP\n";
constexpr char WITH_SPECULAR_MAP[] = "#define SPECULAR_MAP\n";

std::string compose(std::initializer_list<const char *> parts)
{
    std::string text;
    for (const char *part : parts)
        text += part;
    return text;
}

const std::string LIT_VERTEX = compose({GLSL_VERSION, LIT_VERTEX_BODY});
const std::string LIT_FRAGMENT = compose({GLSL_VERSION, LIT_FRAGMENT_BODY});
const std::string NORM_LIT_VERTEX = compose({GLSL_VERSION, WITH_NORMAL_MAP, LIT_VERTEX_BODY});
// NORMAL_MAP_FUNCTION stands before the body because main calls mapped_normal, which GLSL requires
// to be declared first.
const std::string NORM_LIT_FRAGMENT = compose({GLSL_VERSION, WITH_NORMAL_MAP, NORMAL_MAP_FUNCTION, LIT_FRAGMENT_BODY});
const std::string NORM_SPEC_LIT_FRAGMENT =
    compose({GLSL_VERSION, WITH_NORMAL_MAP, WITH_SPECULAR_MAP, NORMAL_MAP_FUNCTION, LIT_FRAGMENT_BODY});
const std::string ENV_VERTEX = compose({GLSL_VERSION, ENV_VERTEX_BODY});
const std::string ENV_FRAGMENT = compose({GLSL_VERSION, ENV_FRAGMENT_BODY});
const std::string NORM_ENV_VERTEX = compose({GLSL_VERSION, WITH_NORMAL_MAP, ENV_VERTEX_BODY});
const std::string NORM_ENV_FRAGMENT = compose({GLSL_VERSION, WITH_NORMAL_MAP, NORMAL_MAP_FUNCTION, ENV_FRAGMENT_BODY});

void clear_slots()
{
    for (ShaderProgram &slot : shader_programs)
        slot = ShaderProgram{0, 0, 0, ENVMAT_UNKNOWN};
    programs_built = false;
    shader_current = SHADER_FIXED;
}

// Zeroes the three handles, so a second call finds nothing to do. Handles of 0 are skipped, which
// lets a half-built program pass through here.
void delete_objects(GLhandleARB *program, GLhandleARB *vertex_shader, GLhandleARB *fragment_shader)
{
    const GlEntryPoints &gl = gl_entry_points;
    if (*program) {
        // GL keeps a deleted shader alive while it is attached to a program, so the shaders are
        // detached before anything is deleted.
        if (*vertex_shader)
            gl.glDetachObjectARB(*program, *vertex_shader);
        if (*fragment_shader)
            gl.glDetachObjectARB(*program, *fragment_shader);
        gl.glDeleteObjectARB(*program);
    }
    if (*vertex_shader)
        gl.glDeleteObjectARB(*vertex_shader);
    if (*fragment_shader)
        gl.glDeleteObjectARB(*fragment_shader);
    *program = *vertex_shader = *fragment_shader = 0;
}

void delete_all_programs()
{
    // A program in use is only marked for deletion, so GL is switched back to fixed function
    // first. With no programs built and the handles at 0 this function makes no GL call.
    if (programs_built && shader_current != SHADER_FIXED)
        gl_entry_points.glUseProgramObjectARB(0);
    for (ShaderProgram &slot : shader_programs)
        delete_objects(&slot.program, &slot.vertex_shader, &slot.fragment_shader);
    clear_slots();
}

// Logs an object's info log under the given status text when it has one.
void log_info(GLhandleARB object, const char *status, const char *name)
{
    const GlEntryPoints &gl = gl_entry_points;
    GLint length = 0;
    gl.glGetObjectParameterivARB(object, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
    if (length <= 1)
        return;
    std::string text(static_cast<size_t>(length), '\0');
    GLsizei written = 0;
    gl.glGetInfoLogARB(object, length, &written, text.data());
    // The reported length includes the terminator, written does not: a length of 20 normally gives
    // a 19-character text. A count outside the buffer yields an empty text, which is not logged.
    text.resize(static_cast<size_t>(written > 0 && written < length ? written : 0));
    if (!text.empty())
        kova_log("%s for %s:\n%s\n", status, name, text.c_str());
}

bool compile_shader(GLhandleARB shader, const char *source, const char *status, const char *name)
{
    const GlEntryPoints &gl = gl_entry_points;
    const GLcharARB *text = source;
    gl.glShaderSourceARB(shader, 1, &text, nullptr);
    gl.glCompileShaderARB(shader);
    log_info(shader, status, name);
    GLint compiled = 0;
    gl.glGetObjectParameterivARB(shader, GL_OBJECT_COMPILE_STATUS_ARB, &compiled);
    return compiled != 0;
}

// Sets a sampler uniform of one program to a texture unit, when it has it.
void bind_sampler(int index, const char *sampler, int unit)
{
    // glUniform1iARB writes to the program in use, so the slot is made current first; this works
    // only once programs_built is set.
    shader_use(index);
    GLint location = gl_entry_points.glGetUniformLocationARB(shader_programs[index].program, sampler);
    if (location >= 0)
        gl_entry_points.glUniform1iARB(location, unit);
}

void set_envmat(int index, const GLfloat *columns)
{
    shader_use(index);
    ShaderProgram &slot = shader_programs[index];
    if (!programs_built || !slot.program)
        return;
    // The location is asked for once per build: clear_slots puts the marker back, and an answer of
    // -1 is kept and skips the upload from then on.
    if (slot.envmat_location == ENVMAT_UNKNOWN)
        slot.envmat_location = gl_entry_points.glGetUniformLocationARB(slot.program, "envmat");
    if (slot.envmat_location >= 0)
        gl_entry_points.glUniformMatrix3fvARB(slot.envmat_location, 1, GL_FALSE, columns);
}

}  // namespace

// The rows follow the SHADER_ slot numbers. The pointers belong to the strings above, which must
// be defined earlier in this file so that they are constructed before this table reads them, and
// must stay unchanged afterwards.
ShaderSource shader_sources[SHADER_SLOT_COUNT] = {
    {"none", nullptr, nullptr},
    {"lit", LIT_VERTEX.c_str(), LIT_FRAGMENT.c_str()},
    {"env", ENV_VERTEX.c_str(), ENV_FRAGMENT.c_str()},
    {"norm_lit", NORM_LIT_VERTEX.c_str(), NORM_LIT_FRAGMENT.c_str()},
    {"norm_env", NORM_ENV_VERTEX.c_str(), NORM_ENV_FRAGMENT.c_str()},
    {"norm_spec_lit", NORM_LIT_VERTEX.c_str(), NORM_SPEC_LIT_FRAGMENT.c_str()},
};

int shader_build_program(GLhandleARB *program, GLhandleARB *vertex_shader, GLhandleARB *fragment_shader,
                         const char *vertex_source, const char *fragment_source, const char *name)
{
    const GlEntryPoints &gl = gl_entry_points;
    *program = 0;
    *vertex_shader = gl.glCreateShaderObjectARB(GL_VERTEX_SHADER_ARB);
    *fragment_shader = gl.glCreateShaderObjectARB(GL_FRAGMENT_SHADER_ARB);

    bool linked = false;
    // The chain stops at the first failure, so a broken vertex shader leaves the fragment source
    // uncompiled and no program is created.
    if (*vertex_shader && *fragment_shader &&
        compile_shader(*vertex_shader, vertex_source, "vertex shader status", name) &&
        compile_shader(*fragment_shader, fragment_source, "fragment shader status", name)) {
        *program = gl.glCreateProgramObjectARB();
        if (*program) {
            gl.glAttachObjectARB(*program, *vertex_shader);
            gl.glAttachObjectARB(*program, *fragment_shader);
            gl.glLinkProgramARB(*program);
            log_info(*program, "link status", name);
            GLint status = 0;
            gl.glGetObjectParameterivARB(*program, GL_OBJECT_LINK_STATUS_ARB, &status);
            linked = status != 0;
        }
    }
    if (linked)
        return 1;
    // These objects go first: when the pointers lead into the table, their handles are zeroed here
    // and delete_all_programs does not delete them a second time.
    delete_objects(program, vertex_shader, fragment_shader);
    delete_all_programs();
    return 0;
}

int shader_init_programs()
{
    if (!gl_caps.vertex_shader || !gl_caps.fragment_shader) {
        if (programs_built)
            delete_all_programs();
        gl_caps.vertex_shader = gl_caps.fragment_shader = 0;
        return 0;
    }
    // Building again replaces the programs of an earlier build; their objects
    // are deleted, not dropped.
    delete_all_programs();

    for (int index = SHADER_LIT; index < SHADER_SLOT_COUNT; index++) {
        ShaderProgram &slot = shader_programs[index];
        const ShaderSource &source = shader_sources[index];
        if (!shader_build_program(&slot.program, &slot.vertex_shader, &slot.fragment_shader, source.vertex,
                                  source.fragment, source.name)) {
            gl_caps.vertex_shader = gl_caps.fragment_shader = 0;
            return 0;
        }
    }
    // Must precede the sampler calls: until it is set, shader_use records the slot but does not
    // make its program current in GL.
    programs_built = true;

    // Sampler uniforms start at 0 after linking, so tex needs no call. These calls and the return
    // to slot 0 raise shader_switch_count by 4, as the second SHADER_NORM_SPEC_LIT call changes no
    // slot.
    bind_sampler(SHADER_NORM_LIT, "nmap", 1);
    bind_sampler(SHADER_NORM_ENV, "nmap", 1);
    bind_sampler(SHADER_NORM_SPEC_LIT, "nmap", 1);
    bind_sampler(SHADER_NORM_SPEC_LIT, "smap", 2);
    shader_use(SHADER_FIXED);
    return 1;
}

void shader_use(int index)
{
    if (index < 0 || index >= SHADER_SLOT_COUNT || index == shader_current)
        return;
    shader_current = index;
    shader_switch_count++;
    if (programs_built)
        gl_entry_points.glUseProgramObjectARB(shader_programs[index].program);
}

void shader_set_envmat(const float rows[3][3])
{
    GLfloat columns[9];
    // GL reads the nine values column by column: rows[0][2] lands in columns[6] and rows[2][0] in
    // columns[2]. That is why the upload passes GL_FALSE for transpose.
    for (int row = 0; row < 3; row++)
        for (int column = 0; column < 3; column++)
            columns[column * 3 + row] = rows[row][column];
    set_envmat(SHADER_ENV, columns);
    set_envmat(SHADER_NORM_ENV, columns);
    // Leaves fixed function current, so a caller has to choose its program after this call, not
    // before.
    shader_use(SHADER_FIXED);
}
