// The built-in GLSL programs and the choice between them and the
// fixed-function pipeline. The programs read the fixed-function light 0,
// material and fog state, so either path draws the same picture.
#pragma once

#include "resources/gl_ext.h"

constexpr int SHADER_FIXED = 0;          // no program: fixed-function pipeline
constexpr int SHADER_LIT = 1;            // "lit": tex (unit 0)
constexpr int SHADER_ENV = 2;            // "env": tex (unit 0) holds the sky's environment map
constexpr int SHADER_NORM_LIT = 3;       // "norm_lit": tex (0), nmap (1)
constexpr int SHADER_NORM_ENV = 4;       // "norm_env": tex (0), nmap (1)
constexpr int SHADER_NORM_SPEC_LIT = 5;  // "norm_spec_lit": tex (0), nmap (1), smap (2)
constexpr int SHADER_SLOT_COUNT = 6;

// One slot of the program table; every object is 0 when not built.
struct ShaderProgram {
    GLhandleARB program;
    GLhandleARB vertex_shader;
    GLhandleARB fragment_shader;
    GLint envmat_location;  // looked up on first use; -2 until then
};

// Name and source texts of each built-in program (slot 0 has none).
struct ShaderSource {
    const char *name;
    const char *vertex;
    const char *fragment;
};

extern ShaderProgram shader_programs[SHADER_SLOT_COUNT];
extern ShaderSource shader_sources[SHADER_SLOT_COUNT];
extern int shader_current;        // the slot in use
extern int shader_switch_count;   // program changes; reset by the render statistics

// Builds the five programs when both shader flags of gl_caps are set.
// Returns 1 when all were built. On 0 no program is left and both shader
// flags are cleared, so every caller takes the fixed-function path.
int shader_init_programs();

// Compiles and links one program from its two source texts, logging the
// compiler and linker messages under name. Any failure deletes this program
// and every program of the table, and returns 0.
int shader_build_program(GLhandleARB *program, GLhandleARB *vertex_shader, GLhandleARB *fragment_shader,
                         const char *vertex_source, const char *fragment_source, const char *name);

// Makes slot index (0..5) current; other indices and the current one change
// nothing. Without built programs every slot is the fixed-function pipeline.
void shader_use(int index);

// Sets "envmat" of the environment-mapped programs (rows of a 3x3 matrix
// that turns eye-space directions into world directions).
void shader_set_envmat(const float rows[3][3]);
