/** The player pushes of the settings cycle, in the order the page sends them. */
export const PLAYER_COMMANDS = [
  'set_volume',
  'set_audio_speed',
  'set_stretch_enabled',
  'set_stretch_semitones',
  'set_stretch_formant',
  'set_stretch_tonality',
];
