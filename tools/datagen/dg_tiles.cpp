// Tile types: plain dirt, grass and bank with alternative textures, and the
// transitions between each pair, named "<base>-<other>-<mask>.png" so the
// track editor can fit corners; plus their textures and the tileinfo file.
#include <cmath>
#include <string>
#include <vector>

#include "dg_base.h"
#include "dg_data.h"
#include "dg_track.h"

namespace {

struct MaterialInfo {
    const char *name;
    int variants;
    // Surface: friction at three slip speeds, rolling resistance, thrown dirt.
    float friction[3];
    float roll[2];
    const char *roost;
};

const MaterialInfo MATERIALS[DG_MATERIAL_COUNT] = {
    {"dirt", 3, {1.10f, 0.95f, 0.85f}, {4.0f, 12.0f},
     "roost count=10 dig=1 size=0.25 r=112 g=84 b=58\n"
     "roost count=3 dig=0 size=0.6 grow=8 drag=2 vscale=0.5 r=170 g=150 b=120 a=110 fade_a=-160\n"},
    {"grass", 3, {0.95f, 0.75f, 0.65f}, {7.0f, 18.0f},
     "roost count=4 dig=0.5 size=0.18 r=82 g=100 b=46\n"},
    {"bank", 2, {1.05f, 0.90f, 0.80f}, {5.0f, 14.0f},
     "roost count=7 dig=0.8 size=0.22 r=128 g=100 b=70\n"},
};

constexpr float FRICTION_KEYS[3] = {1.0f, 15.0f, 45.0f};

// Pairs that meet on a tile, base first.
constexpr int PAIRS[3][2] = {{DG_DIRT, DG_GRASS}, {DG_DIRT, DG_BANK}, {DG_BANK, DG_GRASS}};

std::vector<DgTileType> make_tile_types()
{
    std::vector<DgTileType> types;
    for (int m = 0; m < DG_MATERIAL_COUNT; m++)
        types.push_back(DgTileType{std::string(MATERIALS[m].name) + ".png", m, m, 0, 0});
    for (int m = 0; m < DG_MATERIAL_COUNT; m++)
        for (int v = 1; v < MATERIALS[m].variants; v++)
            types.push_back(DgTileType{dg_format("%s-alt%d.png", MATERIALS[m].name, v), m, m, 0, v});
    for (const auto &pair : PAIRS) {
        for (int mask = 1; mask < 15; mask++) {
            std::string name = dg_format("%s-%s-%d%d%d%d.png", MATERIALS[pair[0]].name, MATERIALS[pair[1]].name,
                                         (mask >> 3) & 1, (mask >> 2) & 1, (mask >> 1) & 1, mask & 1);
            types.push_back(DgTileType{name, pair[0], pair[1], mask, 0});
        }
    }
    return types;
}

constexpr int TILE_TEXTURE_SIZE = 128;

// The colour of a material at tile position (u, v): 0..1 across the part of
// the tile texture that is drawn. Every pattern repeats once per tile, so
// neighbouring tiles meet without a seam.
DgColor material_color(int material, float u, float v, uint32_t seed)
{
    switch (material) {
    case DG_DIRT: {
        // Fine grain and scattered small stones; no broad shapes, which would
        // show the tiling.
        float grain = dg_fbm(u * 16.0f, v * 16.0f, seed + 3, 3, 16);
        float clods = dg_fbm(u * 6.0f, v * 6.0f, seed + 4, 2, 6);
        float stones = dg_hash01(static_cast<uint32_t>(std::floor(u * 56.0f + 560.0f)) % 56u,
                                 static_cast<uint32_t>(std::floor(v * 56.0f + 560.0f)) % 56u, seed + 5);
        DgColor c = dg_rgb(134, 99, 68);
        float k = 1.0f + 0.07f * clods + 0.10f * grain;
        c = DgColor{c.r * k, c.g * k, c.b * k, 1.0f};
        if (stones > 0.965f)
            c = dg_color_mix(c, dg_rgb(160, 142, 120), 0.7f);
        else if (stones < 0.03f)
            c = dg_color_mix(c, dg_rgb(86, 64, 44), 0.7f);
        return c;
    }
    case DG_GRASS: {
        float tone = dg_fbm(u * 4.0f, v * 4.0f, seed, 2, 4);
        float blades = dg_fbm(u * 24.0f, v * 24.0f, seed + 3, 2, 24) * 0.6f +
                       dg_noise(u * 64.0f, v * 64.0f, seed + 7, 64) * 0.4f;
        DgColor green = dg_rgb(74, 112, 44), dry = dg_rgb(112, 122, 58);
        DgColor c = dg_color_mix(green, dry, dg_smoothstep(0.0f, 0.8f, tone) * 0.5f);
        float k = 1.0f + 0.2f * blades;
        return DgColor{c.r * k, c.g * k, c.b * k, 1.0f};
    }
    default: {
        float grain = dg_fbm(u * 16.0f, v * 16.0f, seed + 3, 3, 16);
        float tufts = dg_fbm(u * 8.0f, v * 8.0f, seed + 9, 2, 8);
        DgColor c = dg_rgb(150, 116, 80);
        float k = 1.0f + 0.1f * grain;
        c = DgColor{c.r * k, c.g * k, c.b * k, 1.0f};
        if (tufts > 0.25f)
            c = dg_color_mix(c, dg_rgb(96, 112, 52), 0.75f * dg_smoothstep(0.25f, 0.45f, tufts));
        return c;
    }
    }
}

// Texture position of texel i: the drawn part of a tile image leaves a
// margin of 1/16 on each side.
float tile_coordinate(int i)
{
    float t = (static_cast<float>(i) + 0.5f) / TILE_TEXTURE_SIZE;
    return (t - 0.0625f) / 0.875f;
}

DgColor plain_texel(int material, int variant, float u, float v)
{
    uint32_t seed = 4000u + static_cast<uint32_t>(material) * 97u;
    DgColor primary = material_color(material, u, v, seed);
    if (variant == 0)
        return primary;
    // Alternatives differ inside and match the plain texture at the edges.
    DgColor other = material_color(material, u, v, seed + static_cast<uint32_t>(variant) * 31u);
    float edge = std::min(std::min(u, 1.0f - u), std::min(v, 1.0f - v));
    return dg_color_mix(primary, other, dg_smoothstep(0.08f, 0.25f, edge));
}

}  // namespace

const std::vector<DgTileType> &dg_tile_types()
{
    static const std::vector<DgTileType> types = make_tile_types();
    return types;
}

int dg_tile_type_for_corners(const int corners[4], uint32_t variant_hash)
{
    const std::vector<DgTileType> &types = dg_tile_types();
    int c[4] = {corners[0], corners[1], corners[2], corners[3]};
    bool has[DG_MATERIAL_COUNT] = {false, false, false};
    for (int m : c)
        has[m] = true;
    // Dirt never meets grass on one tile in the generated maps: the bank lies
    // between. Should it happen, the grass corners become bank.
    if (has[DG_DIRT] && has[DG_GRASS] && has[DG_BANK])
        for (int &m : c)
            if (m == DG_GRASS)
                m = DG_BANK;
    int a = c[0], b = -1;
    for (int m : c)
        if (m != a)
            b = m;
    if (b < 0) {
        // A plain tile: half of them the plain texture, the rest its alternatives.
        int variants = MATERIALS[a].variants;
        int variant = 0;
        if (variants > 1 && (variant_hash & 1))
            variant = 1 + static_cast<int>((variant_hash >> 1) % static_cast<uint32_t>(variants - 1));
        for (size_t i = 0; i < types.size(); i++)
            if (types[i].base == a && types[i].other == a && types[i].variant == variant)
                return static_cast<int>(i);
        return a;
    }
    for (const auto &pair : PAIRS) {
        if (!((pair[0] == a && pair[1] == b) || (pair[0] == b && pair[1] == a)))
            continue;
        int mask = 0;
        for (int k = 0; k < 4; k++)
            if (c[k] == pair[1])
                mask |= 8 >> k;
        for (size_t i = 0; i < types.size(); i++)
            if (types[i].base == pair[0] && types[i].other == pair[1] && types[i].mask == mask)
                return static_cast<int>(i);
    }
    return a;
}

void dg_tile_texture(const DgTileType &type, DgCanvas &canvas)
{
    canvas = dg_canvas_new(TILE_TEXTURE_SIZE, TILE_TEXTURE_SIZE, DgColor{0, 0, 0, 1});
    for (int y = 0; y < TILE_TEXTURE_SIZE; y++) {
        for (int x = 0; x < TILE_TEXTURE_SIZE; x++) {
            float u = tile_coordinate(x), v = tile_coordinate(y);
            DgColor c;
            if (type.mask == 0) {
                c = plain_texel(type.base, type.variant, u, v);
            } else {
                // Share of the other material from the four corners, with a
                // ragged edge that vanishes where the tile is all one or all
                // the other, so corners meet their neighbours exactly.
                float uc = dg_clamp(u, 0.0f, 1.0f), vc = dg_clamp(v, 0.0f, 1.0f);
                float c00 = (type.mask >> 3) & 1, c10 = (type.mask >> 2) & 1;
                float c01 = (type.mask >> 1) & 1, c11 = type.mask & 1;
                float w = (c00 * (1.0f - uc) + c10 * uc) * (1.0f - vc) + (c01 * (1.0f - uc) + c11 * uc) * vc;
                float ragged = dg_fbm(u * 4.0f, v * 4.0f, 777, 3, 4);
                float fade = std::min(1.0f, 6.0f * w * (1.0f - w));
                float k = dg_smoothstep(0.44f, 0.56f, w + 0.3f * ragged * fade);
                c = dg_color_mix(plain_texel(type.base, 0, u, v), plain_texel(type.other, 0, u, v), k);
            }
            c.a = 1.0f;
            dg_canvas_set(canvas, x, y, c);
        }
    }
}

std::string dg_tileinfo_text()
{
    std::string text;
    for (const DgTileType &type : dg_tile_types()) {
        float share = 0.0f;
        for (int k = 0; k < 4; k++)
            share += static_cast<float>((type.mask >> k) & 1) * 0.25f;
        const MaterialInfo &base = MATERIALS[type.base], &other = MATERIALS[type.other];
        text += "texture @" + type.texture + "\n";
        for (int k = 0; k < 3; k++)
            text += dg_format("friction %g %g\n", dg_lerp(base.friction[k], other.friction[k], share), FRICTION_KEYS[k]);
        text += dg_format("roll_resist %g %g 1\n", dg_lerp(base.roll[0], other.roll[0], share),
                          dg_lerp(base.roll[1], other.roll[1], share));
        text += share > 0.5f ? other.roost : base.roost;
        text += "addtile\n";
    }
    return text;
}
