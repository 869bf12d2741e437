// The two lists of capture sources the native side offers.
import { invoke } from '../../../lib/bridge';

/** One capturable application; the page reads pid, name and icon. */
export interface AppAudioSession {
  pid: number;
  name: string;
  /** One emoji chosen from the name. */
  icon: string;
  path?: string;
  role?: string;
}

/** One microphone; id and name both hold the device name. */
export interface MicDevice {
  id: string;
  name: string;
}

export const getAppAudioSessions = () => invoke<AppAudioSession[]>('get_app_audio_sessions');
export const getMicDevices = () => invoke<MicDevice[]>('get_mic_devices');
