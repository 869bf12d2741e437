import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { MainWindow } from './app/MainWindow';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <MainWindow />
  </StrictMode>,
);
