export { default } from './backups/Po33Backups';
