// The footer's four history buttons.
import type { ReactNode } from 'react';
import { Icon } from '../layout/icons';
import type { HistoryActions as Actions } from './useHistoryActions';

const ActionIcon = ({ children }: { children: ReactNode }) => <Icon size={14}>{children}</Icon>;

const FloppyIcon = () => (
  <ActionIcon>
    <path d="M19 21H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h11l5 5v11a2 2 0 0 1-2 2z" />
    <polyline points="17 21 17 13 7 13 7 21" />
    <polyline points="7 3 7 8 15 8" />
  </ActionIcon>
);

const BinIcon = () => (
  <ActionIcon>
    <polyline points="3 6 5 6 21 6" />
    <path d="M19 6l-1 14a2 2 0 0 1-2 2H8a2 2 0 0 1-2-2L5 6M10 11v6M14 11v6M9 6V4a1 1 0 0 1 1-1h4a1 1 0 0 1 1 1v2" />
  </ActionIcon>
);

const UndoIcon = () => (
  <ActionIcon>
    <path d="M3 7v6h6" />
    <path d="M21 17a9 9 0 0 0-15-6.7L3 13" />
  </ActionIcon>
);

export function HistoryActions({ actions }: { actions: Actions }) {
  const buttons: { label: string; title: string; icon: ReactNode; run: () => unknown }[] = [
    { label: 'Save', title: 'Save translation', icon: <FloppyIcon />, run: actions.handleSave },
    { label: 'Save As', title: 'Save As new file', icon: <FloppyIcon />, run: actions.handleSaveAs },
    { label: 'Clear', title: 'Clear history', icon: <BinIcon />, run: actions.handleClear },
    { label: 'Undo', title: 'Undo clear', icon: <UndoIcon />, run: actions.handleUndo },
  ];
  return (
    <>
      {buttons.map(({ label, title, icon, run }) => (
        <button key={label} type="button" className="footer-btn" title={title} onClick={() => void run()}>
          {icon}
          <span>{label}</span>
        </button>
      ))}
    </>
  );
}
