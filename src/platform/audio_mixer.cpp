/*
 * Mixes 8-bit unsigned sounds in software, one block of output at a time. The sides of a playing
 * voice, one in mono and two in stereo, stand in lists by loudness level, so the mix pass can walk
 * from loud to quiet and spend a limited number of audible sides. Playing and stopping only set
 * flags and queue the voice; the next mix acts on them and takes ended voices off the lists.
 * Duplicates share one counted sample block, so a write reaches them all. Nothing here locks, so
 * calls on one mixer must not overlap.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/kova_mixer.h"

namespace {

// Row L scales a sample byte to level L of 32: entry 128 + k holds
// floor((k - 1) * L / 32), mirrored below 128, and entry 0 goes one step
// further. Row 0 is silence and never read.
struct VolumeTable {
    int8_t row[MIXER_LEVELS][256];
};

constexpr VolumeTable make_volume_table()
{
    VolumeTable table{};
    for (int level = 1; level < MIXER_LEVELS; level++) {
        for (int k = 1; k < 128; k++) {
            // At level 16, byte 228 has k = 100 and gives 99 * 16 / 32 = 49, and byte 28 gives
            // -49. Byte 128, the middle, keeps the 0 of the initialiser.
            int scaled = (k - 1) * level / 32;
            table.row[level][128 + k] = static_cast<int8_t>(scaled);
            table.row[level][128 - k] = static_cast<int8_t>(-scaled);
        }
        // Byte 0 would mirror byte 256, which does not exist, so the loop leaves it out. At level
        // 16 it gives -(127 * 16 / 32) = -63.
        table.row[level][0] = static_cast<int8_t>(-(127 * level / 32));
    }
    return table;
}

constexpr VolumeTable volume_table = make_volume_table();

void list_insert(KovaMixer *mixer, int which, MixerSide *side)
{
    MixerSide **head = &mixer->lists[which][side->level];
    side->prev = nullptr;
    side->next = *head;
    if (*head)
        (*head)->prev = side;
    *head = side;
}

// The head is found through side->level, so the level must still be the one the side was inserted
// with.
void list_remove(KovaMixer *mixer, int which, MixerSide *side)
{
    if (side->prev)
        side->prev->next = side->next;
    else
        mixer->lists[which][side->level] = side->next;
    if (side->next)
        side->next->prev = side->prev;
    side->next = side->prev = nullptr;
}

int sides_of(const MixerVoice *voice)
{
    return (voice->flags & MIXER_STEREO) ? 2 : 1;
}

// Touches only the lists; the caller keeps MIXER_QUEUED in step with them.
void enqueue(MixerVoice *voice)
{
    for (int which = 0; which < sides_of(voice); which++)
        list_insert(voice->mixer, which, &voice->side[which]);
}

void dequeue(MixerVoice *voice)
{
    for (int which = 0; which < sides_of(voice); which++)
        list_remove(voice->mixer, which, &voice->side[which]);
}

// Levels 0..31 of both sides from the volume and pan, in 64-bit products.
void compute_levels(MixerVoice *voice)
{
    int64_t volume = voice->volume;
    int64_t pan = voice->pan;
    // Full volume at centre pan gives 32767 * 32767 >> 26 = 15 on each side; pan -0x8000 gives
    // 65535 * 32767 >> 26 = 31 on the left and 0 on the right.
    voice->side[0].level = static_cast<int>(((0x7FFF - pan) * volume) >> 26);
    voice->side[1].level = static_cast<int>((volume * (pan + 0x8000)) >> 26);
}

// Moves a queued voice to the lists of its new levels (at their fronts).
void relevel(MixerVoice *voice)
{
    bool queued = voice->flags & MIXER_QUEUED;
    // Taken out before the levels change, since removal looks up the list by the old level.
    if (queued)
        dequeue(voice);
    compute_levels(voice);
    if (queued)
        enqueue(voice);
}

// The per-output-sample step through the samples: whole samples plus a
// 32-bit fraction.
struct Step {
    uint32_t whole;
    uint32_t fraction;
};

Step step_of(const MixerVoice *voice)
{
    uint64_t frequency = static_cast<uint64_t>(voice->frequency);
    uint64_t rate = static_cast<uint64_t>(voice->rate);
    // A frequency of 33075 at rate 22050 gives whole 1 and fraction 0x80000000, one and a half
    // samples per step. The remainder is below 2^31, so shifting it by 32 fits in 64 bits.
    return {static_cast<uint32_t>(frequency / rate), static_cast<uint32_t>(((frequency % rate) << 32) / rate)};
}

// Advances one output sample. Returns true when the position ran off the end
// of the samples: a looping side then continues from the start, another
// stands at the start.
bool advance(MixerSide *side, Step step, uint32_t length, bool loop)
{
    uint32_t fraction = side->fraction + step.fraction;
    // The 32-bit fraction wraps on overflow, so a sum smaller than the old fraction means one
    // whole sample to carry.
    uint64_t position = static_cast<uint64_t>(side->position) + step.whole + (fraction < side->fraction ? 1 : 0);
    side->fraction = fraction;
    if (position < length) {
        side->position = static_cast<uint32_t>(position);
        return false;
    }
    if (loop) {
        // A remainder rather than one subtraction, because a step may pass the end several times:
        // with length 10, position 34 continues at 4.
        side->position = static_cast<uint32_t>(position % length);
    } else {
        side->position = 0;
        side->fraction = 0;
    }
    return true;
}

// Mixes one side into its accumulator; a silent side only moves on.
void mix_side(KovaMixer *mixer, MixerSide *side, int32_t *accumulator, bool audible)
{
    MixerVoice *voice = side->voice;
    const unsigned char *samples = voice->block->bytes();
    uint32_t length = static_cast<uint32_t>(voice->block->length);
    bool loop = voice->flags & MIXER_LOOP;
    bool done = voice->flags & MIXER_FINISHED;
    // A stopped voice and a side beyond the limit both get target 0, so they leave through the
    // same old-level stage as a change of volume.
    int target = audible && !done ? side->level : 0;
    Step step = step_of(voice);
    int count = mixer->block_samples;
    int i = 0;

    // Finish at the old level up to the waveform's next crossing of the middle.
    if (side->previous_level > 0 && (target != side->previous_level || (voice->flags & MIXER_RESTART))) {
        const int8_t *row = volume_table.row[side->previous_level];
        // The top bit tells on which side of the middle, 0x80, a sample lies. Switching where it
        // flips keeps the jump in the output small, which avoids a click. If no flip comes within
        // the block, the next block uses the new level anyway.
        unsigned start_sign = samples[side->position] & 0x80;
        while (i < count && (samples[side->position] & 0x80) == start_sign) {
            accumulator[i++] += row[samples[side->position]];
            if (advance(side, step, length, loop)) {
                if (!loop) {
                    voice->flags |= MIXER_ENDED;
                    done = true;
                }
                break;
            }
        }
    }
    side->previous_level = target;
    // The flag stays set here because the voice's other side has to see it too; kova_mixer_mix
    // clears it after both.
    if (voice->flags & MIXER_RESTART) {
        side->position = 0;
        side->fraction = 0;
    }
    if (done || i >= count)
        return;

    if (target > 0) {
        const int8_t *row = volume_table.row[target];
        while (i < count) {
            accumulator[i++] += row[samples[side->position]];
            if (advance(side, step, length, loop) && !loop) {
                voice->flags |= MIXER_ENDED;
                return;
            }
        }
        return;
    }

    // Moves over the rest of the block in one step: 512 output samples at 11025 Hz and rate 22050
    // skip 256 samples. The division drops the fraction, so a silent side can drift from an
    // audible one until the mix lines them up.
    uint64_t skipped = static_cast<uint64_t>(count - i) * static_cast<uint64_t>(voice->frequency) /
                       static_cast<uint64_t>(voice->rate);
    uint64_t position = side->position + skipped;
    side->fraction = 0;
    if (position < length) {
        side->position = static_cast<uint32_t>(position);
    } else if (loop) {
        side->position = static_cast<uint32_t>(position % length);
    } else {
        side->position = 0;
        // An inaudible sound still runs out, so it does not stay queued for good.
        voice->flags |= MIXER_ENDED;
    }
}

}  // namespace

// Keeps the pointers without copying or owning the buffers. left and right need block_samples
// entries each, and output one byte per sample and channel. The lists start empty, so no voice may
// be queued on a mixer when it is initialised.
void kova_mixer_init(KovaMixer *mixer, int stereo, int rate, int block_samples, int side_limit,
                     unsigned char *output, int32_t *left, int32_t *right)
{
    *mixer = KovaMixer{};
    mixer->output = output;
    mixer->left = left;
    mixer->right = stereo ? right : nullptr;
    mixer->side_limit = side_limit;
    mixer->stereo = stereo ? 1 : 0;
    mixer->rate = rate;
    mixer->block_samples = block_samples;
}

MixerVoice *kova_mixer_create(KovaMixer *mixer, int length, const unsigned char *samples, int rate)
{
    // A sound of no samples would leave nothing to step through.
    if (length <= 0 || !samples || rate < 0)
        return nullptr;
    // The length at the mixer's rate: 1000 samples at 11025 Hz become 2000 at 22050. Rate 0 takes
    // the samples as they are. A single sample at 44100 Hz rounds down to 0 and is refused below.
    int64_t stored = rate ? static_cast<int64_t>(length) * mixer->rate / rate : length;
    if (stored <= 0 || stored > 0x7FFFFFFF - static_cast<int64_t>(sizeof(KovaSampleBlock)))
        return nullptr;
    KovaSampleBlock *block = kova_sample_block_new(static_cast<int>(stored));
    if (!block)
        return nullptr;
    MixerVoice *voice = static_cast<MixerVoice *>(std::calloc(1, sizeof(MixerVoice)));
    if (!voice) {
        kova_sample_block_release(block);
        return nullptr;
    }
    // Resample by picking: output sample k takes input sample k * length / stored.
    unsigned char *bytes = block->bytes();
    for (int64_t k = 0; k < stored; k++)
        bytes[k] = samples[k * length / stored];

    // The lists hold sides, so each side needs a way back to its voice.
    voice->side[0].voice = voice;
    voice->side[1].voice = voice;
    voice->flags = mixer->stereo ? MIXER_STEREO : 0;
    voice->rate = mixer->rate;
    voice->frequency = mixer->rate;
    voice->volume = 0x7FFF;
    voice->pan = 0;
    voice->block = block;
    voice->mixer = mixer;
    compute_levels(voice);
    return voice;
}

MixerVoice *kova_mixer_duplicate(MixerVoice *voice)
{
    MixerVoice *copy = static_cast<MixerVoice *>(std::calloc(1, sizeof(MixerVoice)));
    if (!copy)
        return nullptr;
    copy->side[0].voice = copy;
    copy->side[1].voice = copy;
    // The playing state is left behind: a copy starts unqueued at position 0, even when its
    // original is playing.
    copy->flags = voice->flags & (MIXER_STEREO | MIXER_LOOP);
    copy->rate = voice->rate;
    copy->frequency = voice->frequency;
    copy->volume = voice->volume;
    copy->pan = voice->pan;
    copy->block = voice->block;
    copy->mixer = voice->mixer;
    // Each voice on the block holds one count, which kova_mixer_free gives back.
    copy->block->count++;
    compute_levels(copy);
    return copy;
}

void kova_mixer_free(MixerVoice *voice)
{
    // The sides live inside the voice, so they must leave the lists before its memory goes.
    if (voice->flags & MIXER_QUEUED)
        dequeue(voice);
    kova_sample_block_release(voice->block);
    std::free(voice);
}

// Playing a queued voice again does not queue it twice. The position goes back to 0 in the next
// mix, not here.
int kova_mixer_play(MixerVoice *voice)
{
    voice->flags &= ~(MIXER_FINISHED | MIXER_ENDED);
    voice->flags |= MIXER_RESTART;
    if (!(voice->flags & MIXER_QUEUED)) {
        voice->flags |= MIXER_QUEUED;
        enqueue(voice);
    }
    return 1;
}

int kova_mixer_stop(MixerVoice *voice)
{
    // The voice stays queued until the next mix has let it out; one that is not queued just keeps
    // the flag until it is played.
    voice->flags |= MIXER_FINISHED;
    return 1;
}

int kova_mixer_set_frequency(MixerVoice *voice, int hz)
{
    // A frequency of 0 makes the step 0, so the voice holds its current sample.
    voice->frequency = std::max(hz, 0);
    return 1;
}

int kova_mixer_set_volume(MixerVoice *voice, int volume)
{
    voice->volume = std::clamp(volume, 0, 0x7FFF);
    relevel(voice);
    return 1;
}

int kova_mixer_set_pan(MixerVoice *voice, int pan)
{
    // A mono mixer hears only the left side, so the whole level goes there.
    voice->pan = (voice->flags & MIXER_STEREO) ? std::clamp(pan, -0x8000, 0x7FFF) : -0x8000;
    relevel(voice);
    return 1;
}

int kova_mixer_set_loop(MixerVoice *voice, int loop)
{
    if (loop)
        voice->flags |= MIXER_LOOP;
    else
        voice->flags &= ~MIXER_LOOP;
    return 1;
}

// The left side can answer for both, as each mix ends by lining them up. A voice waiting to
// restart reports 0 already, and the value counts samples at the mixer's rate.
int kova_mixer_position(MixerVoice *voice)
{
    if ((voice->flags & MIXER_QUEUED) && !(voice->flags & MIXER_RESTART))
        return static_cast<int>(voice->side[0].position);
    return 0;
}

int kova_mixer_write(MixerVoice *voice, int length, const unsigned char *samples, int offset)
{
    // Length and offset count bytes of the stored, resampled block, not of the samples given to
    // kova_mixer_create.
    return kova_sample_block_write(voice->block, length, samples, offset);
}

void kova_mixer_mix(KovaMixer *mixer)
{
    int count = mixer->block_samples;
    std::memset(mixer->left, 0, sizeof(int32_t) * static_cast<size_t>(count));
    if (mixer->stereo)
        std::memset(mixer->right, 0, sizeof(int32_t) * static_cast<size_t>(count));

    // Loudest first; the left and right lists of a level take turns.
    int budget = mixer->side_limit;
    for (int level = MIXER_LEVELS - 1; level >= 0; level--) {
        MixerSide *left = mixer->lists[0][level];
        MixerSide *right = mixer->lists[1][level];
        while (left || right) {
            if (left) {
                // A side at level 0 costs nothing. Once the budget is spent, the remaining sides
                // are still passed on, so that they keep moving in time.
                bool audible = level > 0 && budget > 0;
                budget -= audible;
                mix_side(mixer, left, mixer->left, audible);
                left = left->next;
            }
            if (right) {
                bool audible = level > 0 && budget > 0;
                budget -= audible;
                mix_side(mixer, right, mixer->right, audible);
                right = right->next;
            }
        }
    }

    // The left lists alone reach each queued voice, since a mono voice has a left side too.
    for (int level = 0; level < MIXER_LEVELS; level++) {
        MixerSide *side = mixer->lists[0][level];
        while (side) {
            // Read first, because dequeue clears the links of the side.
            MixerSide *next = side->next;
            MixerVoice *voice = side->voice;
            voice->flags &= ~MIXER_RESTART;
            // The left position wins, so both sides enter the next block on the same sample.
            voice->side[1].position = voice->side[0].position;
            voice->side[1].fraction = voice->side[0].fraction;
            if (voice->flags & (MIXER_FINISHED | MIXER_ENDED)) {
                voice->flags &= ~(MIXER_FINISHED | MIXER_ENDED | MIXER_QUEUED);
                dequeue(voice);
            }
            side = next;
        }
    }

    unsigned char *out = mixer->output;
    // Sums beyond the 8-bit range are cut instead of wrapping: 200 becomes 127 and is stored as
    // 255, while silence is stored as 128.
    for (int i = 0; i < count; i++) {
        if (mixer->stereo) {
            *out++ = static_cast<unsigned char>(std::clamp(mixer->left[i], -128, 127) + 128);
            *out++ = static_cast<unsigned char>(std::clamp(mixer->right[i], -128, 127) + 128);
        } else {
            *out++ = static_cast<unsigned char>(std::clamp(mixer->left[i], -128, 127) + 128);
        }
    }
}

KovaSampleBlock *kova_sample_block_new(int length)
{
    if (length <= 0)
        return nullptr;
    // Header and samples share one allocation. The bytes are not initialised, so the caller must
    // fill them.
    auto *block = static_cast<KovaSampleBlock *>(std::malloc(sizeof(KovaSampleBlock) + static_cast<size_t>(length)));
    if (!block)
        return nullptr;
    block->count = 1;
    block->length = length;
    return block;
}

void kova_sample_block_release(KovaSampleBlock *block)
{
    // The block may be gone after this, so the caller must not touch it again.
    if (--block->count <= 0)
        std::free(block);
}

int kova_sample_block_write(KovaSampleBlock *block, int length, const unsigned char *samples, int offset)
{
    if (!samples || length < 0)
        return 0;
    int64_t size = block->length;
    int64_t count = length;
    int64_t start = offset;
    if (count > size) {
        // With 25 bytes for a block of 10 at offset 3, the first 15 are passed over and the start
        // moves to 18, which wraps to 8.
        samples += count - size;
        start += count - size;
        count = size;
    }
    // The added size brings a negative offset into range: -3 in a block of 10 gives 7.
    int64_t at = ((start % size) + size) % size;
    // Splits the copy at the block's end: 4 bytes at 8 in a block of 10 put 2 at the end and 2 at
    // the start.
    int64_t first = std::min(count, size - at);
    std::memcpy(block->bytes() + at, samples, static_cast<size_t>(first));
    std::memcpy(block->bytes(), samples + first, static_cast<size_t>(count - first));
    return 1;
}
