import { screenTests } from './screens';

screenTests(['ocean', 'forest'], { withNarrow: true });
