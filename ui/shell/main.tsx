import { StrictMode, useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { app, isDesktopShell } from '@kestrine/native';

const APP_NAME = 'Kestrine';

function About() {
  const [version, setVersion] = useState<string | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  useEffect(() => {
    if (!isDesktopShell()) {
      setProblem('Running without the desktop shell.');
      return;
    }
    app.getVersion().then(setVersion, (err: Error) => setProblem(err.message));
  }, []);
  return (
    <main>
      <h1>{APP_NAME}</h1>
      {version && <p data-testid="app-version">Version {version}</p>}
      {problem && <p role="alert">{problem}</p>}
    </main>
  );
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <About />
  </StrictMode>,
);
