// The account key of MainWindow: loaded from the credential store at mount, edited in the
// Options dialog, replaced by a browser sign-in.
import { useCallback, useEffect, useRef, useState } from 'react';
import { StorageKey, loadSecureSetting, saveSecureSetting } from '../../lib/secureSettings';
import { desktopBrowserAuth } from './api/desktopBrowserAuth';

export const SIGN_IN_SUCCESS_DISPLAY_MS = 1000;
export const LOGIN_FAILED = 'Login failed';

export interface Account {
  /** The key in use for this run; empty when there is none. */
  apiKey: string;
  setApiKey: (key: string) => void;
  /** The load at mount has finished. */
  keyLoaded: boolean;
  showOptions: boolean;
  setShowOptions: (open: boolean) => void;
  signingIn: boolean;
  signInError: string;
  signInSucceeded: boolean;
  handleBrowserSignIn: () => Promise<void>;
  /** Stores a non-empty key; the store's answer is not waited for. */
  saveApiKey: () => void;
}

export function useAccount(): Account {
  const [apiKey, setApiKey] = useState('');
  const [keyLoaded, setKeyLoaded] = useState(false);
  const [showOptions, setShowOptions] = useState(false);
  const [signingIn, setSigningIn] = useState(false);
  const [signInError, setSignInError] = useState('');
  const [signInSucceeded, setSignInSucceeded] = useState(false);
  // One sign-in at a time: the command cannot be cancelled from the page.
  const signInRunning = useRef(false);
  const successTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    loadSecureSetting(StorageKey.ApiKey).then((key) => {
      if (key) setApiKey(key);
      else setShowOptions(true);
      setKeyLoaded(true);
    });
    return () => clearTimeout(successTimer.current);
  }, []);

  const handleBrowserSignIn = useCallback(async () => {
    if (signInRunning.current) return;
    signInRunning.current = true;
    setSigningIn(true);
    setSignInError('');
    setSignInSucceeded(false);
    let key: unknown;
    try {
      key = await desktopBrowserAuth();
    } catch (error) {
      key = undefined;
      setSignInError(typeof error === 'string' && error !== '' ? error : LOGIN_FAILED);
    }
    if (typeof key !== 'string' || key === '') {
      // An empty key is no sign-in: nothing is stored and the key in use stays.
      if (key !== undefined) setSignInError(LOGIN_FAILED);
      setSigningIn(false);
      signInRunning.current = false;
      return;
    }
    const signedInKey = key;
    setSignInSucceeded(true);
    successTimer.current = setTimeout(() => {
      setApiKey(signedInKey);
      void saveSecureSetting(StorageKey.ApiKey, signedInKey);
      setShowOptions(false);
      setSigningIn(false);
      setSignInSucceeded(false);
      signInRunning.current = false;
    }, SIGN_IN_SUCCESS_DISPLAY_MS);
  }, []);

  const saveApiKey = useCallback(() => {
    if (apiKey !== '') void saveSecureSetting(StorageKey.ApiKey, apiKey);
  }, [apiKey]);

  return {
    apiKey,
    setApiKey,
    keyLoaded,
    showOptions,
    setShowOptions,
    signingIn,
    signInError,
    signInSucceeded,
    handleBrowserSignIn,
    saveApiKey,
  };
}
