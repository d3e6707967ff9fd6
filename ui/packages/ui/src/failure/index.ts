export { UserFacingError, logFailure, describeFailure } from './failure';
