// The PO-33 backup take as the take recorder and the capture dialog see it: the shared
// capture package's profile, under the names the PO-33 modules use.
import { PO33_PROFILE } from '@kestrine/capture';

export const po33Profile = PO33_PROFILE;
export const po33Copy = PO33_PROFILE.copy;
