import { TransferScreen } from './transfer/TransferPage';

export default function TransferPage() {
  return <TransferScreen />;
}
