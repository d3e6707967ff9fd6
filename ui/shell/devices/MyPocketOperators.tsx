// "My Pocket Operators": the device list over the stored choice, in Settings and on Transfer.
import { Card, Stack, Text, Title } from '@mantine/core';
import { useNavigate } from 'react-router';
import {
  runGuarded, firstUsable, readDeviceChoice, setMyDevices, storeDeviceChoice, usableOf, inFixedOrder, type DeviceFamily,
} from '@kestrine/app-services';
import { deviceHomes } from '../routes/routeTable';
import { listedFamilies } from './DeviceList';
import { DeviceList } from './DeviceList';
import { deviceTexts } from './deviceTexts';
import { useDeviceChoice } from './useDeviceChoice';

/** What the list shows ticked: the owned families, with po32 when none of them is listed. */
export function shownTicked(owned: readonly DeviceFamily[], po33: boolean): DeviceFamily[] {
  const listed = listedFamilies(po33);
  const shown = owned.filter((f) => listed.includes(f));
  return shown.length > 0 ? [...owned] : inFixedOrder([...owned, 'po32']);
}

export function MyPocketOperators({ card = false }: { card?: boolean }) {
  const navigate = useNavigate();
  const choice = useDeviceChoice();
  const ticked = shownTicked(choice.owned, choice.po33);

  const onChange = (list: DeviceFamily[]) => {
    const now = readDeviceChoice();
    if (usableOf(list, now.po33).includes(now.active)) {
      setMyDevices(list);
      return;
    }
    runGuarded(() => {
      const stored = list.length > 0 ? list : (['po32'] as DeviceFamily[]);
      const active = firstUsable(stored);
      storeDeviceChoice(stored, active);
      navigate(deviceHomes[active], { replace: true });
    });
  };

  const caption = deviceTexts.myCaption + (choice.po33 ? deviceTexts.myCaptionPo33 : '');
  const body = (
    <Stack gap="sm" data-my-pocket-operators>
      <Text size="sm" style={{ color: 'var(--ks-text-secondary, var(--mantine-color-dimmed))' }}>{caption}</Text>
      <DeviceList value={ticked} onChange={onChange} label="My Pocket Operators" />
    </Stack>
  );
  if (!card) return body;
  return (
    <Card withBorder radius="md" p="md" component="section" aria-labelledby="my-devices-title">
      <Title order={3} size="h4" id="my-devices-title" mb="sm">{deviceTexts.myDevicesCard}</Title>
      {body}
    </Card>
  );
}
