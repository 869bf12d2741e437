import { FLAG_IMAGE_HOST } from '../../config/endpoints';
import { flagCountryByLanguage } from './tables';

// Only plain lower-case codes ever become part of an outside address.
const COUNTRY_FORM = /^[a-z0-9]{2,8}$/;

/**
 * Country of a language's flag: the table's entry (exact, case-sensitive), else the part of
 * the code before its first hyphen.
 */
export function flagCountry(code: string): string {
  if (Object.hasOwn(flagCountryByLanguage, code)) return flagCountryByLanguage[code];
  const hyphen = code.indexOf('-');
  return hyphen < 0 ? code : code.slice(0, hyphen);
}

/** Address of the 16×12 flag picture, or null when the country is not a plain code. */
export function flagImageUrl(code: string): string | null {
  const country = flagCountry(code);
  if (!COUNTRY_FORM.test(country)) return null;
  return `https://${FLAG_IMAGE_HOST}/16x12/${country}.png`;
}
