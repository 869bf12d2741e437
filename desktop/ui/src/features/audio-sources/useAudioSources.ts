// Keeps MainWindow's lists of applications and microphones current: one chain of polls, the
// next starting 5 s after the previous one finished, so two answers of one command never race.
import { useEffect, useState } from 'react';
import { type AppAudioSession, type MicDevice, getAppAudioSessions, getMicDevices } from './api/sources';

export const SOURCE_POLL_INTERVAL_MS = 5000;

export interface AudioSources {
  apps: AppAudioSession[];
  mics: MicDevice[];
  /** True until the first application poll has finished, answered or failed. */
  appsLoading: boolean;
}

export function useAudioSources(): AudioSources {
  const [apps, setApps] = useState<AppAudioSession[]>([]);
  const [mics, setMics] = useState<MicDevice[]>([]);
  const [appsLoading, setAppsLoading] = useState(true);

  useEffect(() => {
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;

    const pollApps = async () => {
      try {
        const list = await getAppAudioSessions();
        if (!Array.isArray(list)) throw new Error('not a list');
        if (!stopped) setApps(list);
      } catch (error) {
        console.error('Failed to load app sessions:', error);
      }
      if (!stopped) setAppsLoading(false);
    };

    const pollMics = async () => {
      try {
        const list = await getMicDevices();
        if (!Array.isArray(list)) throw new Error('not a list');
        if (!stopped) setMics(list);
      } catch (error) {
        console.error('Failed to load mic devices:', error);
      }
    };

    const schedule = () => {
      timer = setTimeout(async () => {
        await pollApps();
        if (stopped) return;
        await pollMics();
        if (!stopped) schedule();
      }, SOURCE_POLL_INTERVAL_MS);
    };

    schedule();
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, []);

  return { apps, mics, appsLoading };
}
