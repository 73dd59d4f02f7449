// OpenGL extensions: the features the driver offers, the driver's strings and
// the extension entry points, fetched by name from the current context.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

// Every entry point is listed once as X(result, name, (parameters)); the
// lists declare the fields of GlEntryPoints and the names fetched for them.

// GL_ARB_multitexture
#define RL_GL_MULTITEXTURE_ENTRY_POINTS(X) \
    X(void, glActiveTextureARB, (GLenum texture)) \
    X(void, glClientActiveTextureARB, (GLenum texture)) \
    X(void, glMultiTexCoord1dARB, (GLenum target, GLdouble s)) \
    X(void, glMultiTexCoord1dvARB, (GLenum target, const GLdouble *v)) \
    X(void, glMultiTexCoord1fARB, (GLenum target, GLfloat s)) \
    X(void, glMultiTexCoord1fvARB, (GLenum target, const GLfloat *v)) \
    X(void, glMultiTexCoord1iARB, (GLenum target, GLint s)) \
    X(void, glMultiTexCoord1ivARB, (GLenum target, const GLint *v)) \
    X(void, glMultiTexCoord1sARB, (GLenum target, GLshort s)) \
    X(void, glMultiTexCoord1svARB, (GLenum target, const GLshort *v)) \
    X(void, glMultiTexCoord2dARB, (GLenum target, GLdouble s, GLdouble t)) \
    X(void, glMultiTexCoord2dvARB, (GLenum target, const GLdouble *v)) \
    X(void, glMultiTexCoord2fARB, (GLenum target, GLfloat s, GLfloat t)) \
    X(void, glMultiTexCoord2fvARB, (GLenum target, const GLfloat *v)) \
    X(void, glMultiTexCoord2iARB, (GLenum target, GLint s, GLint t)) \
    X(void, glMultiTexCoord2ivARB, (GLenum target, const GLint *v)) \
    X(void, glMultiTexCoord2sARB, (GLenum target, GLshort s, GLshort t)) \
    X(void, glMultiTexCoord2svARB, (GLenum target, const GLshort *v)) \
    X(void, glMultiTexCoord3dARB, (GLenum target, GLdouble s, GLdouble t, GLdouble r)) \
    X(void, glMultiTexCoord3dvARB, (GLenum target, const GLdouble *v)) \
    X(void, glMultiTexCoord3fARB, (GLenum target, GLfloat s, GLfloat t, GLfloat r)) \
    X(void, glMultiTexCoord3fvARB, (GLenum target, const GLfloat *v)) \
    X(void, glMultiTexCoord3iARB, (GLenum target, GLint s, GLint t, GLint r)) \
    X(void, glMultiTexCoord3ivARB, (GLenum target, const GLint *v)) \
    X(void, glMultiTexCoord3sARB, (GLenum target, GLshort s, GLshort t, GLshort r)) \
    X(void, glMultiTexCoord3svARB, (GLenum target, const GLshort *v)) \
    X(void, glMultiTexCoord4dARB, (GLenum target, GLdouble s, GLdouble t, GLdouble r, GLdouble q)) \
    X(void, glMultiTexCoord4dvARB, (GLenum target, const GLdouble *v)) \
    X(void, glMultiTexCoord4fARB, (GLenum target, GLfloat s, GLfloat t, GLfloat r, GLfloat q)) \
    X(void, glMultiTexCoord4fvARB, (GLenum target, const GLfloat *v)) \
    X(void, glMultiTexCoord4iARB, (GLenum target, GLint s, GLint t, GLint r, GLint q)) \
    X(void, glMultiTexCoord4ivARB, (GLenum target, const GLint *v)) \
    X(void, glMultiTexCoord4sARB, (GLenum target, GLshort s, GLshort t, GLshort r, GLshort q)) \
    X(void, glMultiTexCoord4svARB, (GLenum target, const GLshort *v))

// GL_EXT_framebuffer_object
#define RL_GL_FRAMEBUFFER_ENTRY_POINTS(X) \
    X(GLboolean, glIsRenderbufferEXT, (GLuint renderbuffer)) \
    X(void, glBindRenderbufferEXT, (GLenum target, GLuint renderbuffer)) \
    X(void, glDeleteRenderbuffersEXT, (GLsizei n, const GLuint *renderbuffers)) \
    X(void, glGenRenderbuffersEXT, (GLsizei n, GLuint *renderbuffers)) \
    X(void, glRenderbufferStorageEXT, (GLenum target, GLenum internalformat, GLsizei width, GLsizei height)) \
    X(void, glGetRenderbufferParameterivEXT, (GLenum target, GLenum pname, GLint *params)) \
    X(GLboolean, glIsFramebufferEXT, (GLuint framebuffer)) \
    X(void, glBindFramebufferEXT, (GLenum target, GLuint framebuffer)) \
    X(void, glDeleteFramebuffersEXT, (GLsizei n, const GLuint *framebuffers)) \
    X(void, glGenFramebuffersEXT, (GLsizei n, GLuint *framebuffers)) \
    X(GLenum, glCheckFramebufferStatusEXT, (GLenum target)) \
    X(void, glFramebufferTexture1DEXT, (GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level)) \
    X(void, glFramebufferTexture2DEXT, (GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level)) \
    X(void, glFramebufferTexture3DEXT, (GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level, GLint zoffset)) \
    X(void, glFramebufferRenderbufferEXT, (GLenum target, GLenum attachment, GLenum renderbuffertarget, GLuint renderbuffer)) \
    X(void, glGetFramebufferAttachmentParameterivEXT, (GLenum target, GLenum attachment, GLenum pname, GLint *params)) \
    X(void, glGenerateMipmapEXT, (GLenum target))

// GL_ARB_shader_objects
#define RL_GL_SHADER_OBJECT_ENTRY_POINTS(X) \
    X(void, glDeleteObjectARB, (GLhandleARB obj)) \
    X(GLhandleARB, glGetHandleARB, (GLenum pname)) \
    X(void, glDetachObjectARB, (GLhandleARB containerObj, GLhandleARB attachedObj)) \
    X(GLhandleARB, glCreateShaderObjectARB, (GLenum shaderType)) \
    X(void, glShaderSourceARB, (GLhandleARB shaderObj, GLsizei count, const GLcharARB **string, const GLint *length)) \
    X(void, glCompileShaderARB, (GLhandleARB shaderObj)) \
    X(GLhandleARB, glCreateProgramObjectARB, (void)) \
    X(void, glAttachObjectARB, (GLhandleARB containerObj, GLhandleARB obj)) \
    X(void, glLinkProgramARB, (GLhandleARB programObj)) \
    X(void, glUseProgramObjectARB, (GLhandleARB programObj)) \
    X(void, glValidateProgramARB, (GLhandleARB programObj)) \
    X(void, glUniform1fARB, (GLint location, GLfloat v0)) \
    X(void, glUniform2fARB, (GLint location, GLfloat v0, GLfloat v1)) \
    X(void, glUniform3fARB, (GLint location, GLfloat v0, GLfloat v1, GLfloat v2)) \
    X(void, glUniform4fARB, (GLint location, GLfloat v0, GLfloat v1, GLfloat v2, GLfloat v3)) \
    X(void, glUniform1iARB, (GLint location, GLint v0)) \
    X(void, glUniform2iARB, (GLint location, GLint v0, GLint v1)) \
    X(void, glUniform3iARB, (GLint location, GLint v0, GLint v1, GLint v2)) \
    X(void, glUniform4iARB, (GLint location, GLint v0, GLint v1, GLint v2, GLint v3)) \
    X(void, glUniform1fvARB, (GLint location, GLsizei count, const GLfloat *value)) \
    X(void, glUniform2fvARB, (GLint location, GLsizei count, const GLfloat *value)) \
    X(void, glUniform3fvARB, (GLint location, GLsizei count, const GLfloat *value)) \
    X(void, glUniform4fvARB, (GLint location, GLsizei count, const GLfloat *value)) \
    X(void, glUniform1ivARB, (GLint location, GLsizei count, const GLint *value)) \
    X(void, glUniform2ivARB, (GLint location, GLsizei count, const GLint *value)) \
    X(void, glUniform3ivARB, (GLint location, GLsizei count, const GLint *value)) \
    X(void, glUniform4ivARB, (GLint location, GLsizei count, const GLint *value)) \
    X(void, glUniformMatrix2fvARB, (GLint location, GLsizei count, GLboolean transpose, const GLfloat *value)) \
    X(void, glUniformMatrix3fvARB, (GLint location, GLsizei count, GLboolean transpose, const GLfloat *value)) \
    X(void, glUniformMatrix4fvARB, (GLint location, GLsizei count, GLboolean transpose, const GLfloat *value)) \
    X(void, glGetObjectParameterfvARB, (GLhandleARB obj, GLenum pname, GLfloat *params)) \
    X(void, glGetObjectParameterivARB, (GLhandleARB obj, GLenum pname, GLint *params)) \
    X(void, glGetInfoLogARB, (GLhandleARB obj, GLsizei maxLength, GLsizei *length, GLcharARB *infoLog)) \
    X(void, glGetAttachedObjectsARB, (GLhandleARB containerObj, GLsizei maxCount, GLsizei *count, GLhandleARB *obj)) \
    X(GLint, glGetUniformLocationARB, (GLhandleARB programObj, const GLcharARB *name)) \
    X(void, glGetActiveUniformARB, (GLhandleARB programObj, GLuint index, GLsizei maxLength, GLsizei *length, GLint *size, GLenum *type, GLcharARB *name)) \
    X(void, glGetUniformfvARB, (GLhandleARB programObj, GLint location, GLfloat *params)) \
    X(void, glGetUniformivARB, (GLhandleARB programObj, GLint location, GLint *params)) \
    X(void, glGetShaderSourceARB, (GLhandleARB obj, GLsizei maxLength, GLsizei *length, GLcharARB *source))

// GL_ARB_vertex_shader (vertex attributes)
#define RL_GL_VERTEX_SHADER_ENTRY_POINTS(X) \
    X(void, glVertexAttrib1dARB, (GLuint index, GLdouble x)) \
    X(void, glVertexAttrib1dvARB, (GLuint index, const GLdouble *v)) \
    X(void, glVertexAttrib1fARB, (GLuint index, GLfloat x)) \
    X(void, glVertexAttrib1fvARB, (GLuint index, const GLfloat *v)) \
    X(void, glVertexAttrib1sARB, (GLuint index, GLshort x)) \
    X(void, glVertexAttrib1svARB, (GLuint index, const GLshort *v)) \
    X(void, glVertexAttrib2dARB, (GLuint index, GLdouble x, GLdouble y)) \
    X(void, glVertexAttrib2dvARB, (GLuint index, const GLdouble *v)) \
    X(void, glVertexAttrib2fARB, (GLuint index, GLfloat x, GLfloat y)) \
    X(void, glVertexAttrib2fvARB, (GLuint index, const GLfloat *v)) \
    X(void, glVertexAttrib2sARB, (GLuint index, GLshort x, GLshort y)) \
    X(void, glVertexAttrib2svARB, (GLuint index, const GLshort *v)) \
    X(void, glVertexAttrib3dARB, (GLuint index, GLdouble x, GLdouble y, GLdouble z)) \
    X(void, glVertexAttrib3dvARB, (GLuint index, const GLdouble *v)) \
    X(void, glVertexAttrib3fARB, (GLuint index, GLfloat x, GLfloat y, GLfloat z)) \
    X(void, glVertexAttrib3fvARB, (GLuint index, const GLfloat *v)) \
    X(void, glVertexAttrib3sARB, (GLuint index, GLshort x, GLshort y, GLshort z)) \
    X(void, glVertexAttrib3svARB, (GLuint index, const GLshort *v)) \
    X(void, glVertexAttrib4NbvARB, (GLuint index, const GLbyte *v)) \
    X(void, glVertexAttrib4NivARB, (GLuint index, const GLint *v)) \
    X(void, glVertexAttrib4NsvARB, (GLuint index, const GLshort *v)) \
    X(void, glVertexAttrib4NubARB, (GLuint index, GLubyte x, GLubyte y, GLubyte z, GLubyte w)) \
    X(void, glVertexAttrib4NubvARB, (GLuint index, const GLubyte *v)) \
    X(void, glVertexAttrib4NuivARB, (GLuint index, const GLuint *v)) \
    X(void, glVertexAttrib4NusvARB, (GLuint index, const GLushort *v)) \
    X(void, glVertexAttrib4bvARB, (GLuint index, const GLbyte *v)) \
    X(void, glVertexAttrib4dARB, (GLuint index, GLdouble x, GLdouble y, GLdouble z, GLdouble w)) \
    X(void, glVertexAttrib4dvARB, (GLuint index, const GLdouble *v)) \
    X(void, glVertexAttrib4fARB, (GLuint index, GLfloat x, GLfloat y, GLfloat z, GLfloat w)) \
    X(void, glVertexAttrib4fvARB, (GLuint index, const GLfloat *v)) \
    X(void, glVertexAttrib4ivARB, (GLuint index, const GLint *v)) \
    X(void, glVertexAttrib4sARB, (GLuint index, GLshort x, GLshort y, GLshort z, GLshort w)) \
    X(void, glVertexAttrib4svARB, (GLuint index, const GLshort *v)) \
    X(void, glVertexAttrib4ubvARB, (GLuint index, const GLubyte *v)) \
    X(void, glVertexAttrib4uivARB, (GLuint index, const GLuint *v)) \
    X(void, glVertexAttrib4usvARB, (GLuint index, const GLushort *v)) \
    X(void, glVertexAttribPointerARB, (GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride, const void *pointer)) \
    X(void, glEnableVertexAttribArrayARB, (GLuint index)) \
    X(void, glDisableVertexAttribArrayARB, (GLuint index)) \
    X(void, glGetVertexAttribdvARB, (GLuint index, GLenum pname, GLdouble *params)) \
    X(void, glGetVertexAttribfvARB, (GLuint index, GLenum pname, GLfloat *params)) \
    X(void, glGetVertexAttribivARB, (GLuint index, GLenum pname, GLint *params)) \
    X(void, glGetVertexAttribPointervARB, (GLuint index, GLenum pname, void **pointer)) \
    X(void, glBindAttribLocationARB, (GLhandleARB programObj, GLuint index, const GLcharARB *name)) \
    X(void, glGetActiveAttribARB, (GLhandleARB programObj, GLuint index, GLsizei maxLength, GLsizei *length, GLint *size, GLenum *type, GLcharARB *name)) \
    X(GLint, glGetAttribLocationARB, (GLhandleARB programObj, const GLcharARB *name))

// Rows follow each other without a separator, so the macro passed as X must bring its own
// punctuation: a semicolon for a field, a plus sign for a count, a whole statement for a fetch. A
// new row in one of the four lists adds both the field and its fetch, and stops the build until
// GL_ENTRY_POINT_COUNT is raised to match. The functions are looked up by name, so the order of
// rows affects only the layout of the struct.
#define RL_GL_ENTRY_POINTS(X) \
    RL_GL_MULTITEXTURE_ENTRY_POINTS(X) \
    RL_GL_FRAMEBUFFER_ENTRY_POINTS(X) \
    RL_GL_SHADER_OBJECT_ENTRY_POINTS(X) \
    RL_GL_VERTEX_SHADER_ENTRY_POINTS(X)

// GL_ARB_vertex_buffer_object with GL_ARB_pixel_buffer_object: buffers that
// read-backs land in without waiting for the drawing to finish. Kept apart
// from the list above, which is fetched for every context as it stands.
#define RL_GL_BUFFER_ENTRY_POINTS(X) \
    X(void, glGenBuffersARB, (GLsizei n, GLuint *buffers)) \
    X(void, glDeleteBuffersARB, (GLsizei n, const GLuint *buffers)) \
    X(void, glBindBufferARB, (GLenum target, GLuint buffer)) \
    X(void, glBufferDataARB, (GLenum target, GLsizeiptrARB size, const void *data, GLenum usage)) \
    X(void *, glMapBufferARB, (GLenum target, GLenum access)) \
    X(GLboolean, glUnmapBufferARB, (GLenum target))

// Holds the buffer functions, which gl_init_extensions fetches right after the main table. Test
// gl_caps.pixel_buffer_object before calling through it. Rows added to this list need no change to
// GL_ENTRY_POINT_COUNT, which covers the main list alone.
struct GlBufferEntryPoints {
// The row for glBindBufferARB becomes void (APIENTRY *glBindBufferARB) (GLenum target, GLuint
// buffer);. APIENTRY gives the pointer the calling convention of the GL library, which matters on
// platforms where that differs from the compiler's default.
#define RL_GL_ENTRY_POINT_FIELD(result, name, parameters) result (APIENTRY *name) parameters;
    // The fields carry the GL names, but as members they do not clash with global functions of the
    // same name. A call therefore names the table: gl_buffer_entry_points.glBindBufferARB(target,
    // buffer).
    RL_GL_BUFFER_ENTRY_POINTS(RL_GL_ENTRY_POINT_FIELD)
#undef RL_GL_ENTRY_POINT_FIELD
};

// Null pointers until gl_init_extensions has run, so no buffer call may come before it. On some
// platforms fetched pointers hold only for the context that was current, so a new context calls
// for a new fetch.
extern GlBufferEntryPoints gl_buffer_entry_points;

// One pointer per entry point, named as the GL function. The lookup hands out
// a pointer even for a function the driver lacks, so whether one may be
// called is decided by the extension flags of gl_caps, never by the pointer.
struct GlEntryPoints {
// The parameter list travels through the macros as one argument because it keeps its own
// parentheses; its commas would otherwise split it. The row for glCreateProgramObjectARB becomes
// GLhandleARB (APIENTRY *glCreateProgramObjectARB) (void);.
#define RL_GL_ENTRY_POINT_FIELD(result, name, parameters) result (APIENTRY *name) parameters;
    // The same list is expanded again in gl_init_extensions, where each row fills the field of its
    // own name. A field added by hand outside the list would stay null, as nothing would fetch it.
    RL_GL_ENTRY_POINTS(RL_GL_ENTRY_POINT_FIELD)
#undef RL_GL_ENTRY_POINT_FIELD
};

// The sum of the four lists: 34 for multitexture, 17 for framebuffers, 39 for shader objects and
// 46 for vertex attributes. A static_assert in gl_ext.cpp counts the rows and fails to compile
// when a row is added or dropped without changing this number.
constexpr int GL_ENTRY_POINT_COUNT = 136;

// Zeroed at start-up and filled by gl_init_extensions. Settings do not touch it: a feature the
// player's settings switch off keeps its pointers here, so a test for a null pointer would miss
// that choice, while the flag in gl_caps shows it.
extern GlEntryPoints gl_entry_points;

// The driver's strings ("NULL" when it gives none) and the features found at
// start-up; the settings clear features afterwards. Drawing code takes the
// shader path only when fragment_shader is set.
struct GlCaps {
    // The blank-separated list that gl_extension_in_list searches for the flags below. A
    // core-profile context gives no such string, so the field reads "NULL", no name is found and
    // the flags all stay 0.
    const char *extensions;
    // Kept as text and not consulted for the flags. Those go by extension names alone, so a driver
    // that has a feature in its core version but does not list the older extension name counts as
    // lacking it.
    const char *version;
    // Describes the driver's device as GL reports it; no flag is derived from it.
    const char *renderer;
    // Starts as a string literal and later holds what intern_string returns, as do the other three
    // strings, so code must not free or write through these pointers.
    const char *vendor;
    // Guards the glActiveTextureARB and glMultiTexCoord functions and decides whether
    // texture_units is asked for at all. gl_caps_apply_settings leaves it alone.
    int multitexture;        // GL_ARB_multitexture
    // Guards the vertex attribute functions. The shader object functions, such as
    // glCreateShaderObjectARB, have no flag of their own: GL_ARB_shader_objects is not looked up
    // separately, so the two shader flags stand for it.
    int vertex_shader;       // GL_ARB_vertex_shader
    // Found by its own name, independently of vertex_shader, so one of the two can be set without
    // the other. Switching shader programs off clears both, which sends drawing down the path
    // without shaders even on a driver that has them.
    int fragment_shader;     // GL_ARB_fragment_shader
    // This extension works through a texture parameter and brings no function, so none of the
    // lists has an entry for it. It is not the guard for glGenerateMipmapEXT, which belongs to the
    // framebuffer extension. Cleared when the ground mipmap setting is off.
    int generate_mipmap;     // GL_SGIS_generate_mipmap
    // Guards the 17 functions of the framebuffer list, glGenerateMipmapEXT among them. With the
    // setting off it reads 0 although the driver may offer the feature.
    int framebuffer_object;  // GL_EXT_framebuffer_object
    // Never below 1, so it can bound a loop over units. It takes the driver's
    // GL_MAX_TEXTURE_UNITS_ARB only with multitexture and only when that is above 1: an answer of
    // 8 gives 8, while 0 or 1 leaves 1. This is the number of fixed-function units; the limit for
    // shader samplers is a separate GL value.
    int texture_units;       // 1 unless multitexture tells more
    // Both names are needed: the vertex buffer extension supplies the functions, the pixel buffer
    // extension the targets that let pixel transfers use a buffer. Guards gl_buffer_entry_points;
    // no setting clears it.
    int pixel_buffer_object; // GL_ARB_pixel_buffer_object with GL_ARB_vertex_buffer_object
};

// Before gl_init_extensions it describes a driver without extensions: flags 0, one texture unit,
// strings "NULL". Its initial value in gl_ext.cpp lists the fields by position, so reordering the
// struct means reordering that list too, or the 1 meant for texture_units lands in another field.
extern GlCaps gl_caps;

// Fills gl_caps and gl_entry_points from the current GL context.
void gl_init_extensions();

// 1 when name occurs in the blank-separated list as a whole word.
int gl_extension_in_list(const char *list, const char *name);

// Switches features off by the graphics settings (each 0 = the setting says
// No): ground mipmaps clear generate_mipmap, framebuffer objects clear
// framebuffer_object, shader programs clear both shader flags. The caller
// then builds the shader programs when fragment_shader is still set.
void gl_caps_apply_settings(int ground_mipmaps, int framebuffer_objects, int shader_programs);
