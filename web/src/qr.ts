import qrcode from 'qrcode-generator';

// The login address as an SVG QR code (error correction M, sized to fit).
export function qrSvg(text: string, cellSize = 5): string {
  const qr = qrcode(0, 'M');
  qr.addData(text, 'Byte');
  qr.make();
  return qr.createSvgTag({ cellSize, margin: 4, scalable: true });
}
