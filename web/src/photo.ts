// Whiteboard photos travel as data URLs; the page refuses one above the server's limit before
// sending it, in the server's own words.
export const BOARD_PHOTO_LIMIT = 8 * 1024 * 1024;
export const PHOTO_TOO_LARGE = "照片体积超过 8 MB，请压缩后重试";
const READ_FAILED = "无法读取所选照片：";

export function readAsDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(new Error(READ_FAILED + (reader.error?.message ?? file.name)));
    reader.readAsDataURL(file);
  });
}

// A data URL is ASCII text, so its length is its size in bytes.
export function exceedsBoardLimit(dataUrl: string): boolean {
  return dataUrl.trim().length > BOARD_PHOTO_LIMIT;
}

export const NOT_AN_IMAGE = "所选文件不是可识别的图片，未上传。请选择 JPG、PNG 或 WebP 格式的照片。";

// A file whose name or type claims a picture may still be something else; the browser decoding
// it is the check that counts, and it happens before anything is sent.
export async function decodesAsImage(dataUrl: string): Promise<boolean> {
  if (!/^data:image\//.test(dataUrl)) return false;
  const picture = new Image();
  picture.src = dataUrl;
  try {
    await picture.decode();
    return picture.naturalWidth > 0;
  } catch {
    return false;
  }
}

export async function readImage(file: File): Promise<string> {
  const dataUrl = await readAsDataUrl(file);
  if (!(await decodesAsImage(dataUrl))) throw new Error(NOT_AN_IMAGE);
  return dataUrl;
}
