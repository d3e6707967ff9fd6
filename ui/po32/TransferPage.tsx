import { Box } from '@mantine/core';
import { ScreenNotReady } from '@kestrine/ui';
import { MyPocketOperators } from '../shell/devices/MyPocketOperators';
import { useFeatureFlags } from '../shell/beta/useFeatureFlags';

export default function TransferPage() {
  const { po33 } = useFeatureFlags();
  return (
    <>
      <ScreenNotReady title="Transfer & Import" />
      {/* While the PO-33 tools are available, the user's devices can be changed here too. */}
      {po33 ? <Box px="xl" pb="xl" maw={720}><MyPocketOperators card /></Box> : null}
    </>
  );
}
