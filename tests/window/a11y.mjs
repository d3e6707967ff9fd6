// The window's accessibility tree (AT-SPI), read as a screen reader reads it: GTK publishes
// its own dialogs there (the folder a file chooser shows, its buttons), where the X server
// shows only their frames. Each window file that needs it starts an accessibility bus of
// its own and hands its address to the window.
import { execFileSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { killGroup, spawnGroup, until } from './harness.mjs';

const READER = join(dirname(fileURLToPath(import.meta.url)), 'a11y.py');
// Debian's own Python has the GObject bindings the reader needs (python3-gi, gir1.2-atspi-2.0).
const PYTHON = '/usr/bin/python3';
const BUS_CONFIG = '/usr/share/defaults/at-spi2/accessibility.conf';
const REGISTRY = '/usr/libexec/at-spi2-registryd';

/** Starts an accessibility bus with its registry; `env` is what the window needs to publish on it. */
export async function startA11yBus() {
  const bus = spawnGroup('dbus-daemon', [`--config-file=${BUS_CONFIG}`, '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  let printed = '';
  bus.stdout.on('data', (d) => { printed += d; });
  const address = await until(() => printed.includes('\n') && printed.trim(), 15000, 'the accessibility bus');
  const registry = spawnGroup(REGISTRY, [], { env: { ...process.env, AT_SPI_BUS_ADDRESS: address }, stdio: 'ignore' });
  const owned = () => {
    try {
      return /boolean true/.test(execFileSync('dbus-send', [`--bus=${address}`, '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
        'org.freedesktop.DBus.NameHasOwner', 'string:org.a11y.atspi.Registry']).toString());
    } catch {
      return false;
    }
  };
  await until(owned, 15000, 'the accessibility registry');
  return {
    address,
    // GTK publishes to the bus named here; the harness turns the bridge off for other files.
    env: { NO_AT_BRIDGE: '0', AT_SPI_BUS_ADDRESS: address },
    close() {
      killGroup(registry.pid);
      killGroup(bus.pid);
    },
  };
}

function read(a11y, display, ...args) {
  const out = execFileSync(PYTHON, [READER, ...args], {
    env: { ...process.env, DISPLAY: display, AT_SPI_BUS_ADDRESS: a11y.address },
    stdio: ['ignore', 'pipe', 'pipe'],
    timeout: 30000,
  });
  return JSON.parse(out.toString());
}

/** The open file chooser titled `title`: the folder its path bar shows and the sidebar row selected (null before it is up). */
export const chooserState = (a11y, win, title) => read(a11y, win.display, 'chooser', title);

/** Presses the button named `name` in the window titled `title`. */
export const pressButton = (a11y, win, title, name) => read(a11y, win.display, 'press', title, name);
