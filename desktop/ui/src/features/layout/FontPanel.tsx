export const FONT_SIZES = [12, 14, 16, 18, 20, 22, 24] as const;

export interface FontPanelProps {
  fontSize: number;
  onFontSizeChange: (size: number) => void;
  fontColor: string;
  onFontColorChange: (color: string) => void;
}

/** Size and colour of the history text. */
export function FontPanel({ fontSize, onFontSizeChange, fontColor, onFontColorChange }: FontPanelProps) {
  return (
    <div className="font-panel">
      <select
        className="font-size-select"
        title="Text size"
        aria-label="Text size"
        value={String(fontSize)}
        onChange={(e) => onFontSizeChange(Number.parseInt(e.target.value, 10))}
      >
        {FONT_SIZES.map((size) => (
          <option key={size} value={String(size)}>{`${size}px`}</option>
        ))}
      </select>
      <input
        className="font-color-picker"
        type="color"
        title="Text color"
        aria-label="Text color"
        value={fontColor || '#e0e0e0'}
        onChange={(e) => onFontColorChange(e.target.value)}
      />
    </div>
  );
}
