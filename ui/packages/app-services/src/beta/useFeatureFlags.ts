import { useEffect, useState } from 'react';
import { FLAGS_CHANGED, isBetaMode, needsBetaConsent, po33ToolsAvailable } from './featureFlags';

export interface FeatureFlags {
  beta: boolean;
  po33: boolean;
  consentNeeded: boolean;
}

function read(): FeatureFlags {
  return { beta: isBetaMode(), po33: po33ToolsAvailable(), consentNeeded: needsBetaConsent() };
}

/** The flags, read again on every "po-feature-flags-changed". */
export function useFeatureFlags(): FeatureFlags {
  const [flags, setFlags] = useState(read);
  useEffect(() => {
    const reread = () => setFlags(read());
    window.addEventListener(FLAGS_CHANGED, reread);
    reread();
    return () => window.removeEventListener(FLAGS_CHANGED, reread);
  }, []);
  return flags;
}
