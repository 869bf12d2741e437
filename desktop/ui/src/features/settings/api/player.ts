// Pushes of single values to the native audio player. Each answers null.
import { invoke } from '../../../lib/bridge';

export const setVolume = (volume: number) => invoke<null>('set_volume', { volume });
export const setAudioSpeed = (speed: number) => invoke<null>('set_audio_speed', { speed });
export const setStretchEnabled = (enabled: boolean) => invoke<null>('set_stretch_enabled', { enabled });
export const setStretchSemitones = (semitones: number) => invoke<null>('set_stretch_semitones', { semitones });
export const setStretchFormant = (semitones: number) => invoke<null>('set_stretch_formant', { semitones });
export const setStretchTonality = (tonality: number) => invoke<null>('set_stretch_tonality', { tonality });
