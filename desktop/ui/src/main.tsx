import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { MainWindow } from './app/MainWindow';
import './styles/themes.css';
import './styles/app.css';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <MainWindow />
  </StrictMode>,
);
