#ifndef QUILLON_VOICE_STRETCH_API_H
#define QUILLON_VOICE_STRETCH_API_H

/* Flat interface of the pitch and formant engine: plain numbers and float buffers over an
 * opaque handle. Nothing is validated and no error is reported; the handle must come from
 * stretch_create and each buffer must hold frames × channels floats. Not thread-safe: the
 * caller serialises every call on one handle. stretch_create allocates everything; the other
 * functions never allocate, lock or block (stretch_destroy frees). */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StretchHandle StretchHandle;

/* Block = floor(rate × 0.12) frames, hop = floor(rate × 0.03); the engine starts with pitch
 * factor 1, tonality frequency 0.5 and formant factor 1, its dither generator seeded once from
 * the platform's random device. */
StretchHandle* stretch_create(int32_t channels, float sample_rate);
void stretch_destroy(StretchHandle* handle); /* null: nothing */
/* Interleaved frames; the input is only read, the output fully written. */
void stretch_process(StretchHandle* handle, const float* input, int32_t input_frames,
                     float* output, int32_t output_frames);
/* Writes the pending tail and clears the output side. */
void stretch_flush(StretchHandle* handle, float* output, int32_t frames);
/* Frames per channel held in the output ring: floor(block / 2). */
int64_t stretch_output_latency(StretchHandle* handle);
/* Clears buffers, spectra and scheduling; keeps configuration, parameters and generator. */
void stretch_reset(StretchHandle* handle);
/* Pitch factor 2^(semitones/12); tonality in cycles per sample, divided by √factor, 0 = no
 * limit. Takes effect at the next block start. */
void stretch_set_transpose_semitones(StretchHandle* handle, float semitones, float tonality);
void stretch_set_formant_semitones(StretchHandle* handle, float semitones, int32_t follow_pitch);

#ifdef __cplusplus
}

namespace quillon::voice::testing {
/* stretch_create with a fixed generator seed, so tests get reproducible output. */
StretchHandle* stretch_create_seeded(int32_t channels, float sample_rate, uint32_t seed);
}  // namespace quillon::voice::testing
#endif

#endif
