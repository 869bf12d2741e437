import type { Ref } from 'react';
import { FlagIcon } from '../languages/FlagIcon';
import type { Language } from '../languages/tables';
import { ChevronDownIcon, TickIcon } from './icons';

export interface LanguageDropdownProps {
  languages: readonly Language[];
  selected: string;
  onSelect: (code: string) => void;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  search: string;
  onSearchChange: (text: string) => void;
  /** The whole dropdown, so that presses outside it can close the menu. */
  containerRef?: Ref<HTMLDivElement>;
}

/** Languages whose name or code contains the search text, in any case, in table order. */
export function filterLanguages(languages: readonly Language[], search: string): Language[] {
  const needle = search.toLowerCase();
  return languages.filter((l) => l.name.toLowerCase().includes(needle) || l.code.toLowerCase().includes(needle));
}

export function LanguageDropdown(props: LanguageDropdownProps) {
  const { languages, selected, open, search } = props;
  const current = languages.find((l) => l.code === selected);

  return (
    <div className="custom-lang-dropdown" ref={props.containerRef}>
      <button
        type="button"
        className="lang-dropdown-trigger"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-label={`Language: ${current?.name ?? selected}`}
        onClick={() => {
          props.onSearchChange('');
          props.onOpenChange(!open);
        }}
      >
        <span className="lang-flag-inline">
          <FlagIcon code={selected} />
        </span>
        <span className="lang-dropdown-name">{current?.name}</span>
        <ChevronDownIcon />
      </button>
      {open && (
        <div className="lang-dropdown-menu">
          <input
            className="lang-dropdown-search"
            type="text"
            placeholder="Search language..."
            aria-label="Search language"
            autoFocus
            value={search}
            onChange={(e) => props.onSearchChange(e.target.value)}
          />
          <div className="lang-dropdown-list" role="listbox">
            {filterLanguages(languages, search).map((language) => {
              const isSelected = language.code === selected;
              return (
                <button
                  key={language.code}
                  type="button"
                  role="option"
                  aria-selected={isSelected}
                  className={isSelected ? 'lang-dropdown-item selected' : 'lang-dropdown-item'}
                  onClick={() => {
                    props.onSelect(language.code);
                    props.onOpenChange(false);
                  }}
                >
                  <FlagIcon code={language.code} />
                  <span>{language.name}</span>
                  {isSelected && <TickIcon />}
                </button>
              );
            })}
          </div>
        </div>
      )}
    </div>
  );
}
