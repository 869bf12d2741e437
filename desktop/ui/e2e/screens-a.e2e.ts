import { screenTests } from './screens';

screenTests(['classic', 'luxury', 'midnight']);
