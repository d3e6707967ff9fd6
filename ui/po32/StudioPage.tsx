import { StudioScreen } from './studio/StudioScreen';

export default function StudioPage() {
  return <StudioScreen />;
}
