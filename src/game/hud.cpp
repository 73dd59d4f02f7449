// The projection and the drawing primitives of the overlays; the rider's
// instruments and the overlay itself are placeholders that draw nothing.
#include "game/hud.h"

#include <GL/gl.h>

#include <cmath>

#include "game/game_state.h"
#include "game/settings.h"

void set_projection(float width, float height)
{
    // A window without pixels (minimised) keeps the last projection: no
    // extent is divided by a zero size.
    if (!(width >= 1.0f) || !(height >= 1.0f))
        return;
    glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
    const double a = settings.fov.value * M_PI / 360.0;
    float w, h;
    if (width * (1.0f / height) > 4.0f / 3.0f) {
        h = static_cast<float>(0.75 * std::tan(a));
        w = h * width / height;
    } else {
        w = static_cast<float>(std::tan(a));
        h = w * height / width;
    }
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-0.25 * w, 0.25 * w, -0.25 * h, 0.25 * h, 0.25, 5000.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    game.view_half_width = w;
    game.view_half_height = h;
}

void draw_rect(float r, float g, float b, float a, float x0, float y0, float x1, float y1)
{
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(r, g, b, a);
    glBegin(GL_QUADS);
    glVertex3f(x0, y0, 0);
    glVertex3f(x0, y1, 0);
    glVertex3f(x1, y1, 0);
    glVertex3f(x1, y0, 0);
    glEnd();
    glDisable(GL_BLEND);
}

void draw_race_hud(int)
{
}

void draw_hud_overlay(int)
{
}
