import { useRef } from "react";
import { useDraft } from "../draft";
import { messageOf } from "../api";
import { photosOf, stepOf } from "../doc";
import { NOT_AN_IMAGE, PHOTO_TOO_LARGE, decodesAsImage, exceedsBoardLimit, readAsDataUrl } from "../photo";
import { useWorkshop } from "../workshop";
import { ActionButton } from "./ActionButton";

const HINT = "把小组白板和便利贴拍下来上传，每张不超过 8 MB。";
const FROM_FILE = "选择照片文件";
const FROM_CAMERA = "用相机拍摄";
const CAPTION = "照片说明（可选）";
const UPLOADING = "正在上传照片…";
const EMPTY = "本步还没有照片。";
const DELETE = "删除";
const DELETING = "正在删除照片…";
const CONFIRM_DELETE = "确定删除照片「{}」吗？";

export function Photos({ index }: { index: number }) {
  const { doc, action, setError } = useWorkshop();
  const [caption, setCaption, clearCaption] = useDraft(`${doc?.id}:${index}:caption`);
  const fileInput = useRef<HTMLInputElement>(null);
  const cameraInput = useRef<HTMLInputElement>(null);
  const photos = photosOf(stepOf(doc, index));

  const upload = async (files: FileList | null) => {
    const file = files?.[0];
    if (!file) return;
    let dataUrl: string;
    try {
      dataUrl = await readAsDataUrl(file);
    } catch (failure) {
      setError(messageOf(failure));
      return;
    }
    if (exceedsBoardLimit(dataUrl)) {
      setError(PHOTO_TOO_LARGE);
      return;
    }
    if (!(await decodesAsImage(dataUrl))) {
      setError(NOT_AN_IMAGE);
      return;
    }
    if (await action(index, "upload_board_photo", { dataUrl, name: file.name, caption }, UPLOADING)) clearCaption(caption);
  };

  const pick = (input: HTMLInputElement | null) => {
    if (input) {
      input.value = "";
      input.click();
    }
  };

  return (
    <div className="photos">
      <p className="hint">{HINT}</p>
      <div className="photo-upload">
        <input aria-label={CAPTION} placeholder={CAPTION} value={caption} onChange={(event) => setCaption(event.target.value)} />
        <ActionButton onClick={() => pick(fileInput.current)}>{FROM_FILE}</ActionButton>
        <ActionButton onClick={() => pick(cameraInput.current)}>{FROM_CAMERA}</ActionButton>
        <input ref={fileInput} data-testid="photo-file" type="file" accept="image/*" hidden onChange={(event) => void upload(event.target.files)} />
        <input
          ref={cameraInput}
          type="file"
          accept="image/*"
          capture="environment"
          hidden
          onChange={(event) => void upload(event.target.files)}
        />
      </div>
      {photos.length === 0 ? <p className="empty">{EMPTY}</p> : null}
      <div className="gallery">
        {photos.map((photo) => (
          <figure key={photo.id} className="photo" data-testid="photo">
            <img src={photo.dataUrl} alt={photo.caption || photo.name} />
            <figcaption>
              <strong>{photo.name}</strong>
              {photo.caption ? <span>{photo.caption}</span> : null}
              <small>{new Date(photo.uploadedAt).toLocaleString("zh-CN")}</small>
              <ActionButton
                className="danger small"
                onClick={() => {
                  if (window.confirm(CONFIRM_DELETE.replace("{}", photo.name))) {
                    void action(index, "delete_board_photo", { photoId: photo.id }, DELETING);
                  }
                }}
              >
                {DELETE}
              </ActionButton>
            </figcaption>
          </figure>
        ))}
      </div>
    </div>
  );
}
