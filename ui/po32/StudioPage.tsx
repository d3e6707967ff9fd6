import { StudioScreen } from './studio/StudioScreen';
import { studioController } from './studio/useStudio';
import { sessionStore } from './studio/sessionStore';

/** Starts reading the Studio's session as soon as the page's code is there, before it renders. */
export function loadStudioSession(): void {
  void studioController().load(sessionStore);
}

export default function StudioPage() {
  return <StudioScreen />;
}
